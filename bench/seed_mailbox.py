#!/usr/bin/env python3
"""Writes a benchmark folder straight into a maildir's cur/ before Dovecot
indexes it: one message with a MEGABYTES MB attachment (from Carol), then
COUNT ordinary ones with realistic header blocks (Received, DKIM, encoded
subjects and names), every tenth from Carol Jones <carol@example.net>.

Usage: seed_mailbox.py MAILDIR_CUR COUNT MEGABYTES
"""
import base64, os, sys
folder, count, megabytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = os.urandom(megabytes * 1024 * 1024)
b64 = base64.encodebytes(data).replace(b"\n", b"\r\n")
with open(f"{folder}/1700000000.M0P1.bench:2,S", "wb") as f:
    f.write(b"From: Carol Jones <carol@example.net>\r\nTo: bench@example.org\r\n"
            b"Subject: The archive\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            b"Content-Type: text/plain\r\n\r\nSee the attachment.\r\n--b\r\n"
            b"Content-Type: application/zip\r\nContent-Disposition: attachment; filename=\"big.zip\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + b64 + b"--b--\r\n")
senders = ["Ann Example <ann@example.org>", "Bob Smith <bob@example.com>",
           "=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.de>", "Dana <dana@example.io>",
           "Eve Adams <eve@example.co.uk>", "Frank <frank@example.org>", "Gina <gina@example.net>",
           "Hal <hal@example.com>", "Ivy Chen <ivy@example.org>"]
for i in range(1, count + 1):
    sender = "Carol Jones <carol@example.net>" if i % 10 == 0 else senders[i % 9]
    day, hour, minute = 1 + i % 28, i % 24, i % 60
    head = (f"Return-Path: <bounce-{i}@mail.example.net>\r\n"
            f"Received: from mail.example.net (mail.example.net [192.0.2.{i % 250}])\r\n"
            f"\tby mx.example.org (Postfix) with ESMTPS id 4Q{i:08X}\r\n"
            f"\tfor <bench@example.org>; Mon, {day} Jan 2024 {hour:02d}:{minute:02d}:00 +0000 (UTC)\r\n"
            f"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=s1;\r\n"
            f"\th=from:to:subject:date:message-id; bh={base64.b64encode(os.urandom(32)).decode()};\r\n"
            f"\tb={base64.b64encode(os.urandom(128)).decode()}\r\n"
            f"From: {sender}\r\nTo: Bench <bench@example.org>, team@example.org\r\n"
            f"Cc: Ops <ops@example.org>\r\n"
            f"Subject: =?UTF-8?Q?Status_report_{i}_=E2=80=94_caf=C3=A9?=\r\n"
            f"Date: Mon, {day} Jan 2024 {hour:02d}:{minute:02d}:00 +0000\r\n"
            f"Message-ID: <m{i}.{os.urandom(4).hex()}@example.net>\r\n"
            f"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            f"Content-Transfer-Encoding: 8bit\r\nList-Id: <status.example.net>\r\n\r\n")
    with open(f"{folder}/1700000000.M{i}P1.bench:2,", "wb") as f:
        f.write(head.encode() + f"Everything is fine, number {i}.\r\n".encode())
