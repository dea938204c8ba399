"""The login page's part of user routers, for the namespace tests.

  login WEB USER PASSWORD IP PORT    logs in with that external address
  fetch WEB USER PASSWORD IP PORT    logs in, then prints the deciphered
                                     answer of getuserrouters (self_ip = IP)

WEB is host:port of the test service's web service.
"""

import http.client
import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))

import webservice  # noqa: E402
import xxtea  # noqa: E402

MAC = "0A1B2C3D4E5F"


def post(web, op, fields):
    host, port = web.rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=10)
    try:
        conn.request("POST", "/palvo" + op, urllib.parse.urlencode(fields),
                     {"Content-Type": "application/x-www-form-urlencoded"})
        return conn.getresponse().read().decode("utf-8")
    finally:
        conn.close()


def main(argv):
    if len(argv) != 6 or argv[0] not in ("login", "fetch"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, web, user, password, ip, port = argv
    digest = xxtea.password_digest(password)
    text = post(web, "login", {"user_id": user, "key": "", "mac": MAC})
    if webservice.CHALLENGE_SEP not in text:
        print("challenge refused: %r" % text, file=sys.stderr)
        return 1
    plain = xxtea.decrypt_base64(text.split(webservice.CHALLENGE_SEP)[0], digest)
    prefix, number = plain[:32], int(plain[32:])

    def key():
        nonlocal number
        number += 1
        return xxtea.make_web_key(prefix, digest, number)

    text = post(web, "login", {"user_id": user, "key": key(), "mac": MAC, "has_publicaddress": "0",
                               "ps_ip": "", "ps_port": "0", "ip": ip, "port": port})
    if text in ("E", "AUTH", "X", ""):
        print("login refused: %r" % text, file=sys.stderr)
        return 1
    reply = json.loads(xxtea.decrypt_base64(text, digest))
    if reply.get("password"):
        digest = reply["password"]
    if mode == "fetch":
        text = post(web, "getuserrouters", {"user_id": user, "key": key(), "self_ip": ip})
        plain = xxtea.decrypt_base64(text, digest)
        if plain is None:
            print("getuserrouters refused: %r" % text, file=sys.stderr)
            return 1
        print(plain)
    else:
        print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
