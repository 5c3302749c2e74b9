#!/usr/bin/env python3
"""A real SMTP server for the tests of the outgoing SMTP client: aiosmtpd (Debian's python3-aiosmtpd) on an ephemeral
loopback port, printed as "PORT <n>" on the first line of standard output. Every message it accepts is printed as one
line of JSON: {"mail_from", "rcpt_tos", "login", "tls", "subject", "parts" (each leaf part of the message as Python's
email package decodes it: type, file name, length, CRC-32 and, for text, the text), "longest_line" and, for messages
up to 16 KiB, "content" (Base64 of the data as received, after the server removed the transparency dots)}. Runs until standard input closes.

Options:
  --cert FILE --key FILE   offer STARTTLS with this certificate and key
  --implicit               with a certificate: TLS from the connection's start instead of STARTTLS
  --auth USER:PASSWORD     accept AUTH PLAIN/LOGIN with these credentials (only over TLS when a certificate is given)
Recipients that start with "reject" are refused with 550.
"""

import argparse
import asyncio
import base64
import email
import email.policy
import json
import logging
import ssl
import sys
import threading
import warnings
import zlib

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("reject"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content or envelope.content
        message = email.message_from_bytes(data, policy=email.policy.default)
        parts = []
        for part in message.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            entry = {"type": part.get_content_type(), "filename": part.get_filename(), "length": len(payload),
                     "crc32": zlib.crc32(payload)}
            if part.get_content_maintype() == "text":
                entry["text"] = payload.decode("utf-8", errors="replace")
            parts.append(entry)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.auth_data.decode("utf-8") if isinstance(session.auth_data, bytes) else None,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "subject": message["Subject"],
            "parts": parts,
            "longest_line": max((len(line) for line in data.split(b"\r\n")), default=0),
        }
        # Large messages are described by their parts only, so that one record stays a short line.
        if len(data) <= 16384:
            record["content"] = base64.b64encode(data).decode("ascii")
        print(json.dumps(record), flush=True)
        return "250 Message accepted for delivery"


def main():
    # The tests read the records; the server's own complaints (a client that refuses our certificate) are expected.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth")
    parser.add_argument("--implicit", action="store_true", help="TLS from the connection's start instead of STARTTLS")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    user, password = (args.auth.split(":", 1) + [""])[:2] if args.auth else (None, None)

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and user is not None and \
                auth_data.login.decode("utf-8") == user and auth_data.password.decode("utf-8") == password:
            return AuthResult(success=True, auth_data=auth_data.login)
        return AuthResult(success=False, handled=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler()

    def factory():
        return SMTP(handler, hostname="smtp.test", tls_context=None if args.implicit else context,
                    authenticator=authenticator, auth_require_tls=context is not None and not args.implicit,
                    loop=loop)

    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", 0, ssl=context if args.implicit else None))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    def wait_for_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
