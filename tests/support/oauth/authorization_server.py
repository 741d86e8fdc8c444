#!/usr/bin/env python3
"""A small OAuth2 authorization server for Brisvel's tests, on 127.0.0.1 only.

Prints "port N" on its first line once it listens, then serves until its standard input closes
(the test process holding it went away) or it is killed.

  GET  /authorize   auto-consent: redirects to the loopback redirect_uri with code and state;
                    checks client_id, a loopback redirect_uri, and a PKCE S256 challenge
  POST /token       authorization_code (checks the verifier against the challenge) and
                    refresh_token grants; a revoked or unknown refresh token is refused
  POST /introspect  token=... -> {"active": ..., "username": ..., "exp": ...}
  GET  /control     sets a mode: deny=0|1, state=wrong|right, expires_in=N, rotate=0|1,
                    revoke=all, expire=all, user=NAME, token_delay=SECONDS, tamper_challenge=0|1,
                    padding=BYTES (a member of that many blanks before the tokens),
                    broken=0|1 (token answers lose their closing brace: no JSON, tokens in them)
  GET  /stats       what it has been asked, as JSON (no token in it)
"""

import base64
import hashlib
import json
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CLIENT_ID = "brisvel-test-client"

lock = threading.Lock()
modes = {"deny": False, "wrong_state": False, "expires_in": 3600, "rotate": False,
         "user": "ann@example.org", "token_delay": 0.0, "tamper_challenge": False,
         "padding": 0, "broken": False}
codes = {}      # code -> what the authorization request said
refresh = {}    # refresh token -> {"revoked": bool, "user": str}
access = {}     # access token -> {"expires": float, "user": str}
stats = {"authorize": 0, "token_code": 0, "token_refresh": 0, "introspect": 0,
         "last_authorize": {}, "last_token_keys": [], "refused": []}


def new_code():
    # "/" and "-" as Google's codes have them, and "+" and "%" which a careless encoder breaks
    # ("%41" turns into "A" where a code is decoded twice).
    return "4/" + secrets.token_urlsafe(12) + "+x%y%41"


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def is_verifier(text):
    allowed = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
    return 43 <= len(text) <= 128 and set(text) <= allowed


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass  # a request line can hold a code: nothing is logged

    def answer(self, status, body, headers=None, broken=False):
        data = json.dumps(body).encode("utf-8")
        if broken:
            data = data[:-1]
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, target, params):
        location = target + ("&" if "?" in target else "?") + urllib.parse.urlencode(params)
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def refuse(self, error, description=""):
        with lock:
            stats["refused"].append(error)
        body = {"error": error}
        if description:
            body["error_description"] = description
        self.answer(400, body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path == "/authorize":
            self.authorize(query)
        elif url.path == "/control":
            self.control(query)
        elif url.path == "/stats":
            with lock:
                self.answer(200, stats)
        else:
            self.answer(404, {"error": "not_found"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode("utf-8"), keep_blank_values=True))
        path = urllib.parse.urlsplit(self.path).path
        if path == "/token":
            with lock:
                delay = modes["token_delay"]
            if delay:
                time.sleep(delay)
            self.token(form)
        elif path == "/introspect":
            self.introspect(form)
        else:
            self.answer(404, {"error": "not_found"})

    def control(self, query):
        with lock:
            if "deny" in query:
                modes["deny"] = query["deny"] == "1"
            if "state" in query:
                modes["wrong_state"] = query["state"] == "wrong"
            if "expires_in" in query:
                modes["expires_in"] = int(query["expires_in"])
            if "rotate" in query:
                modes["rotate"] = query["rotate"] == "1"
            if "user" in query:
                modes["user"] = query["user"]
            if "tamper_challenge" in query:
                modes["tamper_challenge"] = query["tamper_challenge"] == "1"
            if "token_delay" in query:
                modes["token_delay"] = float(query["token_delay"])
            if "padding" in query:
                modes["padding"] = int(query["padding"])
            if "broken" in query:
                modes["broken"] = query["broken"] == "1"
            if query.get("revoke") == "all":
                for entry in refresh.values():
                    entry["revoked"] = True
            if query.get("expire") == "all":
                for entry in access.values():
                    entry["expires"] = 0
        self.answer(200, {"ok": True})

    def authorize(self, query):
        redirect_uri = query.get("redirect_uri", "")
        with lock:
            stats["authorize"] += 1
            stats["last_authorize"] = {k: v for k, v in query.items()}
            deny, wrong_state, user = modes["deny"], modes["wrong_state"], modes["user"]
        if not redirect_uri.startswith("http://127.0.0.1:"):
            self.answer(400, {"error": "invalid_request", "error_description": "redirect_uri"})
            return
        state = query.get("state", "")
        if wrong_state:
            state = "not-" + state
        if query.get("client_id") != CLIENT_ID or query.get("response_type") != "code":
            self.redirect(redirect_uri, {"error": "unauthorized_client", "state": state})
            return
        if query.get("code_challenge_method") != "S256" or len(query.get("code_challenge", "")) != 43:
            self.redirect(redirect_uri, {"error": "invalid_request",
                                         "error_description": "PKCE S256 required", "state": state})
            return
        if deny:
            self.redirect(redirect_uri, {"error": "access_denied",
                                         "error_description": "The user declined", "state": state})
            return
        code = new_code()
        challenge = query["code_challenge"]
        with lock:
            if modes["tamper_challenge"]:
                # As if the challenge had been swapped on the way: the right verifier no longer fits.
                challenge = challenge_of("x" * 43)
            codes[code] = {"challenge": challenge, "redirect_uri": redirect_uri,
                           "user": user}
        self.redirect(redirect_uri, {"code": code, "state": state})

    def issue(self, user, refresh_token=None):
        token = "at-" + secrets.token_urlsafe(24)
        with lock:
            access[token] = {"expires": time.time() + modes["expires_in"], "user": user}
            body = {}
            if modes["padding"]:
                body["padding"] = " " * modes["padding"]
            body.update({"access_token": token, "token_type": "Bearer", "expires_in": modes["expires_in"]})
            if refresh_token is None or modes["rotate"]:
                if refresh_token is not None:
                    refresh[refresh_token]["revoked"] = True
                refresh_token = "rt-" + secrets.token_urlsafe(24)
                refresh[refresh_token] = {"revoked": False, "user": user}
                body["refresh_token"] = refresh_token
            broken = modes["broken"]
        self.answer(200, body, broken=broken)

    def token(self, form):
        with lock:
            stats["last_token_keys"] = sorted(form.keys())
        if form.get("client_id") != CLIENT_ID:
            self.refuse("invalid_client")
            return
        grant = form.get("grant_type")
        if grant == "authorization_code":
            with lock:
                stats["token_code"] += 1
                request = codes.pop(form.get("code", ""), None)
            if request is None:
                self.refuse("invalid_grant", "unknown or used code")
                return
            verifier = form.get("code_verifier", "")
            if not is_verifier(verifier) or challenge_of(verifier) != request["challenge"]:
                self.refuse("invalid_grant", "code_verifier does not match")
                return
            if form.get("redirect_uri") != request["redirect_uri"]:
                self.refuse("invalid_grant", "redirect_uri differs")
                return
            self.issue(request["user"])
        elif grant == "refresh_token":
            with lock:
                stats["token_refresh"] += 1
                entry = refresh.get(form.get("refresh_token", ""))
            if entry is None or entry["revoked"]:
                self.refuse("invalid_grant", "Token has been expired or revoked.")
                return
            self.issue(entry["user"], form["refresh_token"])
        else:
            self.refuse("unsupported_grant_type")

    def introspect(self, form):
        with lock:
            stats["introspect"] += 1
            entry = access.get(form.get("token", ""))
        if entry is None or entry["expires"] < time.time():
            self.answer(200, {"active": False})
            return
        self.answer(200, {"active": True, "username": entry["user"], "exp": int(entry["expires"])})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("port %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with the test process: its end closes this input.
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
