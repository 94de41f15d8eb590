#!/usr/bin/env python3
"""Parses a message file with Python's email package and checks it: no defects, and what the
options ask of it. Prints each failed check and exits 1; 0 when all hold.
    tests/tools/mime_check.py [--contains TEXT] [--parts N] [--min-parts N] [--charset CS] [--cte CTE]
                              [--format FORMAT] [--header NAME=TEXT] [--no-header NAME]
                              [--attachment NAME=PATH] [--text-out PATH] FILE
--contains: a text part, decoded and (format=flowed) unflowed, holds TEXT ("\\n" a line end);
--parts, --min-parts: the number of leaf parts, exactly or at least; --charset, --cte, --format: those of the first text part;
--header: the header NAME holds TEXT; --no-header: the message has no header NAME;
--attachment: a part named NAME whose decoded content is the file PATH's, byte for byte;
--text-out: writes the first text part's decoded bytes to PATH."""
import email
import email.policy
import hashlib
import json
import sys


def deflow(text, delsp):
    out, para = [], None
    for line in text.split("\n"):
        depth = len(line) - len(line.lstrip(">"))
        body = line[depth:]
        if body.startswith(" "):
            body = body[1:]  # space-stuffing
        flowed = body.endswith(" ") and body != "-- "
        if flowed and delsp:
            body = body[:-1]
        if para is None:
            para = [depth, body]
        else:
            para[1] += body
        if not flowed:
            out.append(">" * para[0] + (" " if para[0] else "") + para[1] if para[0] else para[1])
            para = None
    if para is not None:
        out.append(para[1])
    return "\n".join(out)


def check(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    defects, parts = [str(d) for d in msg.defects], []
    for part in msg.walk():
        defects += [str(d) for d in part.defects]
        if part.is_multipart():
            continue
        info = {"type": part.get_content_type(), "charset": part.get_content_charset(),
                "cte": str(part.get("Content-Transfer-Encoding", "")).lower(),
                "format": part.get_param("format", "") or "", "filename": part.get_filename()}
        if part.get_content_maintype() == "text":
            text = part.get_content()
            text = text.replace("\r\n", "\n")
            if info["format"].lower() == "flowed":
                text = deflow(text, (part.get_param("delsp", "") or "").lower() == "yes")
            info["text"] = text
        else:
            info["size"] = len(part.get_payload(decode=True) or b"")
        info["bytes"] = part.get_payload(decode=True) or b""
        info["sha256"] = hashlib.sha256(info["bytes"]).hexdigest()
        parts.append(info)
    headers = {k.lower(): str(v) for k, v in msg.items()}
    return {"file": path, "defects": defects, "parts": parts, "headers": headers}


def main(argv):
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--contains", action="append", default=[])
    ap.add_argument("--parts", type=int)
    ap.add_argument("--min-parts", type=int)
    ap.add_argument("--charset")
    ap.add_argument("--cte")
    ap.add_argument("--format")
    ap.add_argument("--header", action="append", default=[])
    ap.add_argument("--no-header", action="append", default=[])
    ap.add_argument("--attachment", action="append", default=[])
    ap.add_argument("--text-out")
    ap.add_argument("--dump", action="store_true")
    ap.add_argument("file")
    a = ap.parse_args(argv)
    r = check(a.file)
    if a.dump:
        print(json.dumps(r, indent=1, default=lambda b: b.decode("latin-1")))
    fails = ["defect: " + d for d in r["defects"]]
    texts = [p for p in r["parts"] if "text" in p]
    for want in a.contains:
        want = want.replace("\\n", "\n")
        if not any(want in p["text"] for p in texts):
            fails.append("no text part holds %r" % want[:80])
    if a.parts is not None and len(r["parts"]) != a.parts:
        fails.append("%d parts, not %d" % (len(r["parts"]), a.parts))
    if a.min_parts is not None and len(r["parts"]) < a.min_parts:
        fails.append("%d parts, fewer than %d" % (len(r["parts"]), a.min_parts))
    first = texts[0] if texts else {}
    for key in ("charset", "cte", "format"):
        want = getattr(a, key)
        if want is not None and str(first.get(key) or "").lower() != want.lower():
            fails.append("%s is %r, not %r" % (key, first.get(key), want))
    for h in a.header:
        name, _, text = h.partition("=")
        if text not in r["headers"].get(name.lower(), "\0"):
            fails.append("header %s lacks %r (%r)" % (name, text, r["headers"].get(name.lower())))
    for name in a.no_header:
        if name.lower() in r["headers"]:
            fails.append("header %s is there" % name)
    for att in a.attachment:
        name, _, path = att.partition("=")
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        named = [p for p in r["parts"] if p["filename"] == name]
        if not named:
            fails.append("no part named %r (%r)" % (name, [p["filename"] for p in r["parts"]]))
        elif not any(p["sha256"] == digest for p in named):
            fails.append("the part named %r differs from %s" % (name, path))
    if a.text_out:
        if texts:
            with open(a.text_out, "wb") as f:
                f.write(texts[0]["bytes"])
        else:
            fails.append("no text part to write")
    for f in fails:
        print(f)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
