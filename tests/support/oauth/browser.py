#!/usr/bin/env python3
"""A browser for Brisvel's tests, named by BROWSER (xdg-open runs it with the address): it asks
for the authorization page and follows its redirects, the last one to the program's loopback
listener. Only loopback addresses are followed."""

import sys
import urllib.parse
import urllib.request


class LoopbackOnly(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        host = urllib.parse.urlsplit(newurl).hostname or ""
        if not (host.startswith("127.") or host == "::1" or host == "localhost"):
            raise urllib.error.URLError("redirect off loopback: " + host)
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def main():
    url = sys.argv[1]
    opener = urllib.request.build_opener(LoopbackOnly)
    try:
        with opener.open(url, timeout=20) as reply:
            reply.read()
    except Exception as error:  # the page's answer does not matter to the test
        print("browser: " + type(error).__name__, file=sys.stderr)


if __name__ == "__main__":
    main()
