# Capture sink for the SMTP tests: an aiosmtpd server on a loopback port that stores every
# message it accepts as NAME.eml (the data as received) and NAME.env (the envelope: one line
# "MAIL <sender>", then one line "RCPT <address>" per recipient), each by write-then-rename.
# Usage: smtp_sink.py PORT OUTDIR [BUSY]: the comma-separated BUSY addresses get a transient
# refusal to RCPT TO. Prints "ready" when it accepts connections.
import os
import re
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


class AcceptAuthParam(SMTP):
    # A submission server relaying to the sink adds the RFC 4954 AUTH= parameter to MAIL FROM,
    # which aiosmtpd 1.4.3 refuses.
    async def smtp_MAIL(self, arg):
        return await super().smtp_MAIL(re.sub(r"\s+AUTH=\S+", "", arg or "", flags=re.I))


def store(path, data):
    tmp = os.path.join(os.path.dirname(path), "." + os.path.basename(path))
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, path)


class Handler:
    def __init__(self, out, busy):
        self.out = out
        self.busy = busy
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.busy:
            return "450 4.2.1 Mailbox busy, try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out, "%d-%d" % (time.time_ns(), self.count))
        env = "MAIL %s\n" % envelope.mail_from + "".join("RCPT %s\n" % r for r in envelope.rcpt_tos)
        store(base + ".env", env.encode())
        store(base + ".eml", envelope.original_content)
        return "250 OK queued"


class Ctl(Controller):
    def factory(self):
        return AcceptAuthParam(self.handler, **self.SMTP_kwargs)


def main():
    port = int(sys.argv[1])
    out = sys.argv[2]
    busy = {a.strip().lower() for a in sys.argv[3].split(",")} if len(sys.argv) > 3 else set()
    os.makedirs(out, exist_ok=True)
    ctl = Ctl(Handler(out, busy), hostname="127.0.0.1", port=port, data_size_limit=None)
    ctl.start()
    print("ready", flush=True)
    try:
        # Ends when the test closes the pipe on our standard input.
        sys.stdin.read()
    finally:
        ctl.stop()


if __name__ == "__main__":
    main()
