#!/usr/bin/env python3
"""Parses a message file with Python's email package and prints what a reader sees, one record
a line, every text as hexadecimal UTF-8 (payloads as raw bytes in hexadecimal):
  H <name> <value>                    a header, decoded
  A <header> <display name> <address> an address of From, Reply-To, To, CC or BCC
  P <type> <charset> <filename> <payload>   a leaf part, its content decoded ("-" for none)
  M <0|1>                             whether the message is multipart
"""
import sys
from email import policy
from email.parser import BytesParser


def hx(text):
    if text is None:
        return "-"
    data = text if isinstance(text, bytes) else str(text).encode("utf-8", "surrogateescape")
    return data.hex() or "-"


def main():
    with open(sys.argv[1], "rb") as f:
        msg = BytesParser(policy=policy.default).parse(f)
    for name, value in msg.items():
        print("H", name.lower(), hx(str(value)))
    for name in ("from", "reply-to", "to", "cc", "bcc"):
        header = msg.get(name)
        if header is not None:
            for a in header.addresses:
                print("A", name, hx(a.display_name), hx(a.addr_spec))
    print("M", 1 if msg.is_multipart() else 0)
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        print("P", part.get_content_type(), part.get_content_charset() or "-", hx(part.get_filename()),
              hx(payload))


if __name__ == "__main__":
    main()
