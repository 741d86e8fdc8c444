#!/usr/bin/env python3
"""Writes a maildir of varied messages for the demo and the benchmarks.

    mailbox.py MAILDIR                 the demo mailbox: about forty messages in several
                                       languages and encodings, dates and zones, sizes from a few
                                       hundred bytes to a megabyte, a few without a body
    mailbox.py MAILDIR --count N       N messages with realistic headers and small bodies
                                       (the benchmarks' mailboxes)
    mailbox.py MAILDIR ... --spam K    every K-th message (the 1st, the K+1st, ...) as a receiving
                                       server's filter judged it spam, by X-Spam-Flag,
                                       X-Spam-Status or Authentication-Results in turn
    mailbox.py --rows                  no maildir: prints, a line per demo message, what its row
                                       in the list should show (date in UTC, sender, subject),
                                       separated by tabs

MAILDIR gets cur/, new/ and tmp/; the messages go to cur/ with names that sort in the order
written, which is the order a POP3 server numbers them. Output is the same on every run.
"""

import argparse
import base64
import datetime
import email.utils
import os
import random
import sys


def b_word(charset, text):
    codec = {"ISO-2022-JP": "iso2022_jp"}.get(charset.upper(), charset)
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(codec)).decode("ascii"))


def q_word(charset, text):
    out = []
    for byte in text.encode(charset):
        if byte == 0x20:
            out.append("_")
        elif 33 <= byte < 127 and chr(byte) not in "=?_":
            out.append(chr(byte))
        else:
            out.append("=%02X" % byte)
    return "=?%s?Q?%s?=" % (charset, "".join(out))


# (display name, address, subject, encoding of the words, body charset, body text)
# Encodings: "ascii" plain; "raw" 8-bit UTF-8 as is; otherwise (charset, "Q" or "B").
PEOPLE = [
    ("Anna Berg", "anna.berg@example.org", "Minutes of Monday's meeting", "ascii",
     "Hello Alice,\n\nthe minutes are below. Please check the action items before Thursday.\n"),
    ("François Lévêque", "francois@example.fr", "Café crème et crêpes samedi ?", ("ISO-8859-1", "Q"),
     "Bonjour Alice,\n\nOn se retrouve au café samedi ? Les crêpes sont pour moi.\n"),
    ("Jürgen Müller", "juergen@example.de", "Grüße aus München", ("ISO-8859-1", "B"),
     "Liebe Grüße aus dem verschneiten München!\n"),
    ("山田太郎", "taro.yamada@example.jp", "会議の議事録", ("ISO-2022-JP", "B"),
     "こんにちは。会議は明日の十時からです。\n"),
    ("Иван Иванов", "ivanov@example.ru", "Отчёт за квартал", ("windows-1251", "B"),
     "Добрый день! Отчёт во вложении.\n"),
    ("Пётр Сидоров", "petr@example.ru", "Счёт за январь", ("KOI8-R", "Q"),
     "Счёт приложен. Оплата до конца месяца.\n"),
    ("Мария Петрова", "maria@example.ru", "Привет, мир — тест", "raw",
     "Это письмо с заголовками в UTF-8 без кодирования.\n"),
    ("Zoë Dupont", "zoe@example.com", "Ünïcödé — ça marche ✓", ("UTF-8", "B"),
     "Ça marche très bien ✓\n"),
    ("Νίκος Παπαδόπουλος", "nikos@example.gr", "Καλημέρα από την Αθήνα", ("UTF-8", "Q"),
     "Καλημέρα! Τα λέμε σύντομα.\n"),
    ("王小明", "xiaoming@example.cn", "关于下周的会议安排", ("UTF-8", "B"),
     "你好，下周会议改到周三。\n"),
    ("José García", "jose@example.es", "Reunión del lunes", ("ISO-8859-1", "Q"),
     "Hola Alice, ¿nos vemos el lunes?\n"),
    ("Łukasz Wiśniewski", "lukasz@example.pl", "Zażółć gęślą jaźń", ("ISO-8859-2", "Q"),
     "Cześć! Pozdrowienia z Krakowa.\n"),
    ("Ольга Смирнова", "olga@example.ua", "Новини тижня", ("KOI8-U", "B"),
     "Привіт! Ось новини цього тижня.\n"),
    ("GitLab", "gitlab@example.com", "[project] Pipeline #48213 has failed for main", "ascii",
     "Pipeline #48213 triggered by Alice Martin has failed.\n"),
    ("Billing", "billing@example.net", "Your invoice INV-2025-0042 is ready", "ascii",
     "Dear customer,\n\nyour invoice is attached.\n"),
]

ZONES = ["+0000", "+0100", "+0200", "+0300", "+0530", "+0900", "-0500", "-0800", "GMT", "+0000 (UTC)"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def encode_text(text, encoding):
    if encoding in ("ascii", "raw"):
        return text
    charset, letter = encoding
    return b_word(charset, text) if letter == "B" else q_word(charset, text)


def date_header(rng, index):
    year = 2024 + (index % 2)
    month = rng.randrange(12)
    day = rng.randrange(1, 29)
    weekday = DAYS[datetime.date(year, month + 1, day).weekday()]
    hour, minute, second = rng.randrange(24), rng.randrange(60), rng.randrange(60)
    day_text = str(day) if index % 5 == 0 else "%02d" % day
    return "%s, %s %s %d %02d:%02d:%02d %s" % (weekday, day_text, MONTHS[month], year, hour, minute,
                                             second, ZONES[index % len(ZONES)])


def attachment(rng, size):
    raw = bytes(rng.getrandbits(8) for _ in range(size * 3 // 4))
    text = base64.b64encode(raw).decode("ascii")
    return "\n".join(text[i:i + 76] for i in range(0, len(text), 76)) + "\n"


def message(rng, index, body_kind, attachment_size=0):
    name, address, subject, encoding, body = PEOPLE[index % len(PEOPLE)]
    host = address.split("@")[1]
    charset = "UTF-8" if encoding in ("ascii", "raw") else encoding[0]
    codec = {"ISO-2022-JP": "iso2022_jp"}.get(charset.upper(), charset)
    if encoding == "ascii":
        from_header = '"%s" <%s>' % (name, address) if index % 3 == 0 else "%s <%s>" % (name, address)
        subject_header = subject
    else:
        from_header = "%s <%s>" % (encode_text(name, encoding), address)
        subject_header = encode_text(subject, encoding)
    if index % 7 == 3:
        subject_header = "Re: " + subject_header
    lines = [
        "Return-Path: <%s>" % address,
        "Received: from mail.%s (mail.%s [198.51.100.%d])" % (host, host, index % 250 + 1),
        "\tby pop.example.net (Postfix) with ESMTPS id %08X" % rng.getrandbits(32),
        "\tfor <alice@example.net>; %s" % date_header(random.Random(index), index),
    ]
    if index % 11 != 6:
        lines.append("Date: " + date_header(random.Random(index), index))
    lines += [
        "From: " + from_header,
        "To: Alice Martin <alice@example.net>",
    ]
    if index % 4 == 1:
        lines.append("Cc: bob@example.net,\n\t\"Carol, the accountant\" <carol@example.net>")
    if index % 13 != 9:
        if len(subject_header) > 60 and encoding == "ascii":
            cut = subject_header.rfind(" ", 0, 50)
            subject_header = subject_header[:cut] + "\n\t" + subject_header[cut + 1:]
        lines.append("Subject: " + subject_header)
    lines.append("Message-ID: <%d.%08x@mail.%s>" % (1700000000 + index * 7919, rng.getrandbits(32), host))
    if index % 9 == 2:
        lines.append("X-Priority: 1 (Highest)")
    lines.append("MIME-Version: 1.0")
    if body_kind == "none":
        lines.append("Content-Type: text/plain; charset=%s" % charset)
        return ("\n".join(lines) + "\n").encode("utf-8")
    head = "\n".join(lines) + "\n"
    if attachment_size:
        boundary = "----=_Part_%d_%d" % (index, rng.getrandbits(24))
        head += 'Content-Type: multipart/mixed;\n\tboundary="%s"\n\n' % boundary
        text = ("--%s\nContent-Type: text/plain; charset=%s\nContent-Transfer-Encoding: 8bit\n\n"
                % (boundary, charset)).encode("ascii") + body.encode(codec)
        text += ("\n--%s\nContent-Type: application/pdf; name=\"document-%d.pdf\"\n"
                 "Content-Transfer-Encoding: base64\n\n%s--%s--\n"
                 % (boundary, index, attachment(rng, attachment_size), boundary)).encode("ascii")
        return head.encode("utf-8") + text
    head += "Content-Type: text/plain; charset=%s\nContent-Transfer-Encoding: 8bit\n\n" % charset
    return head.encode("utf-8") + body.encode(codec) * (1 + index % 4)


# What a receiving server's filters write above a message they judged spam.
SPAM_HEADERS = [
    "X-Spam-Flag: YES\nX-Spam-Status: Yes, score=9.8 required=5.0 tests=BAYES_99,URIBL_BLACK",
    "X-Spam-Status: Yes, score=6.2 required=5.0 tests=HTML_MESSAGE,\n\tRDNS_NONE autolearn=no",
    "Authentication-Results: pop.example.net;\n\tspf=softfail smtp.mailfrom=example.com;\n"
    "\tdkim=none; dmarc=fail (p=reject) header.from=example.com",
]


def judged_spam(messages, every):
    """Every `every`-th message with a spam verdict's header lines on top."""
    for index, data in enumerate(messages):
        if every > 0 and index % every == 0:
            data = (SPAM_HEADERS[index // every % len(SPAM_HEADERS)] + "\n").encode("ascii") + data
        yield data


def demo_messages():
    rng = random.Random(2025)
    bodiless = {5, 17, 29}
    sizes = {3: 60_000, 11: 250_000, 20: 1_000_000, 26: 120_000, 34: 15_000}
    for index in range(40):
        if index in bodiless:
            yield message(rng, index, "none")
        else:
            yield message(rng, index, "text", sizes.get(index, 0))


def demo_rows():
    """What a person should read in each demo message's row: the text as written, not as encoded."""
    for index in range(40):
        name, address, subject, encoding, _ = PEOPLE[index % len(PEOPLE)]
        date = ""
        if index % 11 != 6:
            written = email.utils.parsedate_to_datetime(date_header(random.Random(index), index))
            date = written.astimezone(datetime.timezone.utc).strftime("%d.%m.%Y %H:%M:%S")
        if index % 7 == 3:
            subject = "Re: " + subject
        if index % 13 == 9:
            subject = ""
        yield date, ("%s <%s>" % (name, address))[:80], subject[:100]


def bench_messages(count):
    rng = random.Random(7)
    for index in range(count):
        yield message(rng, index, "none" if index % 50 == 49 else "text")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("maildir", nargs="?")
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--rows", action="store_true")
    parser.add_argument("--spam", type=int, default=0)
    args = parser.parse_args()
    if args.rows:
        for row in demo_rows():
            print("\t".join(row))
        return 0
    if not args.maildir:
        parser.error("a maildir is needed")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(args.maildir, sub), exist_ok=True)
    messages = judged_spam(bench_messages(args.count) if args.count else demo_messages(), args.spam)
    written = 0
    for index, data in enumerate(messages):
        name = "%d.M%dP0.brisvel:2," % (1700000000 + index, index)
        with open(os.path.join(args.maildir, "cur", name), "wb") as out:
            out.write(data)
        written += 1
    print(written)


if __name__ == "__main__":
    sys.exit(main())
