#!/usr/bin/env python3
"""The listing road with Python's poplib, each header parsed with the email package.

    poplib_client.py HOST PORT USER PASSWORD

STAT, LIST, then "LIST i" and "TOP i 0" for every message, each header parsed and its subject,
sender, recipients and date read out (the work a message record does), then QUIT.
"""
import email.header
import email.parser
import email.policy
import email.utils
import poplib
import sys
import time


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    start = time.monotonic()
    pop = poplib.POP3(host, port)
    pop.user(user)
    pop.pass_(password)
    count, _ = pop.stat()
    pop.list()
    parser = email.parser.BytesHeaderParser(policy=email.policy.compat32)
    total = 0
    lines = 0
    for i in range(1, count + 1):
        total += int(pop.list(i).split()[2])
        _, header, _ = pop.top(i, 0)
        lines += len(header)
        msg = parser.parsebytes(b"\r\n".join(header) + b"\r\n")
        subject = email.header.decode_header(msg.get("Subject", ""))
        sender = email.utils.parseaddr(str(msg.get("From", "")))
        to = email.utils.getaddresses([str(v) for v in msg.get_all("To", [])])
        date = str(msg.get("Date", ""))
        when = email.utils.parsedate_tz(date) if date else None
        del subject, sender, to, when
    pop.quit()
    seconds = time.monotonic() - start
    print("messages=%d header_lines=%d road_seconds=%.6f" % (count, lines, seconds))


if __name__ == "__main__":
    main()
