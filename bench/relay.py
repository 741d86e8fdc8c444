#!/usr/bin/env python3
"""A TCP relay on loopback that delays every chunk by a fixed time in each direction, so that
a local server looks like one across the internet.

    relay.py LISTEN_PORT TARGET_HOST TARGET_PORT DELAY_MS

Prints "ready" once it listens. Order is kept; bandwidth is not limited.
"""
import asyncio
import sys


async def pipe(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                try:
                    writer.write_eof()
                except OSError:
                    pass
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((loop.time() + delay, data))
            if not data:
                break
        await sender
    except (ConnectionError, OSError):
        sender.cancel()
    finally:
        writer.close()


async def main():
    listen_port, host, port, delay = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) / 1000

    async def client(c_reader, c_writer):
        s_reader, s_writer = await asyncio.open_connection(host, port)
        await asyncio.gather(pipe(c_reader, s_writer, delay), pipe(s_reader, c_writer, delay),
                             return_exceptions=True)

    server = await asyncio.start_server(client, "127.0.0.1", listen_port)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
