#!/usr/bin/env python3
"""Checks the Windows release zip the way a user meets it, under Wine.

    scripts/check-windows-package.py dist/vornel-bridge-{version}-windows-x64.zip

Unzips the package into a fresh Wine prefix, into the desktop client's
folder (a name with non-ASCII characters, holding a test database), with
nothing added to PATH and the working directory elsewhere, so the DLLs can
only be found beside the exe. Then checks:
  - the files, and SHA256SUMS against them;
  - every exe and DLL imports only Windows system DLLs and the package's own
    DLLs, every shipped DLL is used, GLib and GMime are DLLs;
  - the exe's version resource and manifest;
  - `--version`, `doctor` (the database found beside the exe) and an MCP
    `initialize` + `tools/list` session.
Exits 0 when all hold, 1 with the failures listed otherwise.
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OBJDUMP = 'x86_64-w64-mingw32-objdump'
CLIENT_FOLDER = 'Vörnel Mail ✉ 邮件'
WIN10_AND_11 = '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'
RUN_TIMEOUT = 180

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def project_version():
    text = (ROOT / 'CMakeLists.txt').read_text()
    return re.search(r'^project\(\S+ VERSION (\S+)', text, re.M).group(1)


def system_dlls():
    lines = (ROOT / 'scripts/windows-system-dlls.txt').read_text().splitlines()
    return {l.strip().lower() for l in lines if l.strip() and not l.startswith('#')}


def imports(pe):
    out = subprocess.run([OBJDUMP, '-p', str(pe)], check=True, capture_output=True, text=True).stdout
    return {m.lower() for m in re.findall(r'DLL Name: (\S+)', out)}


# ---- PE resources ---------------------------------------------------------

def resources(pe_bytes):
    """{(type id, name id): data} of a PE file's resource section."""
    pe = struct.unpack_from('<I', pe_bytes, 0x3C)[0]
    sections = struct.unpack_from('<H', pe_bytes, pe + 6)[0]
    optional_size = struct.unpack_from('<H', pe_bytes, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(sections):
        name, vsize, vaddr, _, raw = struct.unpack_from('<8sIII I', pe_bytes, table + 40 * i)
        if name.rstrip(b'\0') == b'.rsrc':
            break
    else:
        return {}

    def directory(offset):
        named, ids = struct.unpack_from('<HH', pe_bytes, raw + offset + 12)
        for n in range(named + ids):
            ident, target = struct.unpack_from('<II', pe_bytes, raw + offset + 16 + 8 * n)
            yield ident, target

    found = {}
    for rtype, t in directory(0):
        for rname, n in directory(t & 0x7FFFFFFF):
            for _, leaf in directory(n & 0x7FFFFFFF):
                rva, size = struct.unpack_from('<II', pe_bytes, raw + leaf)
                start = raw + rva - vaddr
                found[(rtype, rname)] = pe_bytes[start:start + size]
    return found


def version_strings(data):
    """The fixed file version and the StringFileInfo values of a VS_VERSIONINFO."""
    strings = {}
    fixed = None

    def node(offset):
        nonlocal fixed
        length, value_length, kind = struct.unpack_from('<HHH', data, offset)
        end = offset + length
        key_end = offset + 6
        while data[key_end:key_end + 2] != b'\0\0':
            key_end += 2
        key = data[offset + 6:key_end].decode('utf-16-le')
        pos = (key_end + 2 + 3) & ~3
        if key == 'VS_VERSION_INFO' and value_length:
            sig, _, ms, ls = struct.unpack_from('<IIII', data, pos)
            if sig == 0xFEEF04BD:
                fixed = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        value_bytes = value_length * 2 if kind == 1 else value_length
        if kind == 1 and value_length and key not in ('StringFileInfo', 'VarFileInfo'):
            strings[key] = data[pos:pos + value_bytes].decode('utf-16-le').rstrip('\0')
        child = (pos + value_bytes + 3) & ~3
        while child < end:
            child_length = struct.unpack_from('<H', data, child)[0]
            if child_length == 0:
                break
            node(child)
            child = (child + child_length + 3) & ~3

    node(0)
    return fixed, strings


def check_resources(exe, version):
    found = resources(exe.read_bytes())
    info = found.get((16, 1))
    if check(info is not None, 'the exe has no version resource'):
        fixed, strings = version_strings(info)
        quad = tuple(int(p) for p in version.split('.')) + (0,)
        check(fixed == quad, f'fixed file version {fixed}, expected {quad}')
        for key in ('FileVersion', 'ProductVersion'):
            check(strings.get(key) == version, f'{key} is {strings.get(key)!r}, expected {version!r}')
        check(strings.get('ProductName') == 'vornel-bridge', f'ProductName {strings.get("ProductName")!r}')
        check(bool(strings.get('FileDescription')), 'no FileDescription')
    manifest = found.get((24, 1))
    if check(manifest is not None, 'the exe has no application manifest'):
        tree = ET.fromstring(manifest)
        values = {el.tag.split('}')[1]: (el.text or '').strip() for el in tree.iter() if '}' in el.tag}
        check(values.get('activeCodePage') == 'UTF-8', 'manifest: active code page is not UTF-8')
        check(values.get('longPathAware') == 'true', 'manifest: not long path aware')
        supported = [el.get('Id') for el in tree.iter() if el.tag.endswith('}supportedOS')]
        check(WIN10_AND_11 in supported, f'manifest: Windows 10/11 not among {supported}')


# ---- files and imports ----------------------------------------------------

def check_files(folder, names, version):
    """The zip's files (names), unzipped into folder."""
    dlls = [n for n in names if n.lower().endswith('.dll')]
    expected = {'vornel-bridge.exe', 'README.txt', 'docs/mcp.md', 'THIRD-PARTY-NOTICES.txt',
                'SHA256SUMS'}
    check(expected <= set(names), f'missing from the zip: {sorted(expected - set(names))}')
    check(set(names) - expected == set(dlls), f'unexpected files: {sorted(set(names) - expected - set(dlls))}')

    sums = {}
    for line in (folder / 'SHA256SUMS').read_text().splitlines():
        digest, name = line.split(None, 1)
        sums[name.lstrip('*')] = digest
    check(set(sums) == set(names) - {'SHA256SUMS'}, f'SHA256SUMS lists {sorted(sums)}')
    for name, digest in sums.items():
        path = folder / name
        check(path.is_file() and hashlib.sha256(path.read_bytes()).hexdigest() == digest,
              f'SHA256SUMS does not match {name}')

    readme = (folder / 'README.txt').read_bytes()
    check(b'\r\n' in readme and b'\n' not in readme.replace(b'\r\n', b''), 'README.txt has no CRLF line ends')
    check(f'vornel-bridge {version}'.encode() in readme, 'README.txt does not name the version')
    notices = (folder / 'THIRD-PARTY-NOTICES.txt').read_text(encoding='utf-8')
    for dll in dlls:
        check(dll in notices, f'THIRD-PARTY-NOTICES.txt does not mention {dll}')
    for needle in ('GNU LESSER GENERAL PUBLIC LICENSE', 'snapshot.debian.org/package/glib2.0/',
                   'snapshot.debian.org/package/gmime/', 'Apache License', 'Boost Software License'):
        check(needle in notices, f'THIRD-PARTY-NOTICES.txt lacks "{needle}"')
    return dlls


def check_imports(folder, dlls):
    system = system_dlls()
    shipped = {d.lower() for d in dlls}
    used = set()
    exe_imports = set()
    for pe in ['vornel-bridge.exe'] + dlls:
        wanted = imports(folder / pe)
        if pe == 'vornel-bridge.exe':
            exe_imports = wanted
        foreign = wanted - system - shipped
        check(not foreign, f'{pe} imports {sorted(foreign)}: neither system DLLs nor in the package')
        used |= wanted & shipped
    check(used == shipped, f'DLLs nothing imports: {sorted(shipped - used)}')
    for lib in ('libgmime', 'libglib', 'libgobject'):
        check(any(d.startswith(lib) for d in exe_imports), f'the exe does not load {lib} as a DLL')


# ---- running it under Wine -------------------------------------------------

class Wine:
    def __init__(self, prefix):
        self.env = {k: v for k, v in os.environ.items() if not k.startswith('WINE')}
        self.env.update(WINEPREFIX=str(prefix), WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=',
                        LC_ALL='C.UTF-8')
        for var in ('VORNEL_HOME', 'SSL_CERT_FILE', 'SSL_CERT_DIR'):
            self.env.pop(var, None)
        self.cwd = prefix
        prefix.mkdir()
        subprocess.run(['wineserver', '-p'], env=self.env, check=True)
        subprocess.run(['wineboot', '-i'], env=self.env, check=True, timeout=RUN_TIMEOUT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Wine's desktop process ends a few seconds after the last program
        # and is started again by the next one, inheriting its pipes; a
        # shell waiting on input keeps it up for the whole check.
        self.holder = subprocess.Popen(['wine', 'cmd.exe'], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, exe, args, stdin=''):
        return subprocess.run(['wine', exe] + args, env=self.env, cwd=self.cwd, input=stdin.encode(),
                              capture_output=True, timeout=RUN_TIMEOUT)

    def close(self):
        self.holder.stdin.close()
        subprocess.run(['wineserver', '-k'], env=self.env)
        subprocess.run(['wineserver', '-w'], env=self.env)
        self.holder.wait(timeout=60)


def check_runs(wine, exe, home, version):
    r = wine.run(exe, ['--version'])
    check(r.returncode == 0 and r.stdout == f'vornel-bridge {version}\n'.encode(),
          f'--version: status {r.returncode}, out {r.stdout!r}, err {r.stderr!r}')

    r = wine.run(exe, ['doctor', '--compact'])
    if check(r.returncode == 0, f'doctor: status {r.returncode}, err {r.stderr!r}'):
        report = json.loads(r.stdout)
        check(report.get('ok') is True and report.get('accounts') == 2, f'doctor: {report}')
        check(report.get('vornelHome') == home, f'doctor found {report.get("vornelHome")!r}, not {home!r}')
        check(report.get('resolvedVia') == 'bridge exe directory', f'doctor: {report.get("resolvedVia")!r}')
        check(report.get('bridgeVersion') == version, f'doctor: version {report.get("bridgeVersion")!r}')

    requests = [
        {'jsonrpc': '2.0', 'id': 1, 'method': 'initialize',
         'params': {'protocolVersion': '2025-06-18', 'capabilities': {},
                    'clientInfo': {'name': 'package-check', 'version': '1'}}},
        {'jsonrpc': '2.0', 'method': 'notifications/initialized'},
        {'jsonrpc': '2.0', 'id': 2, 'method': 'tools/list'},
    ]
    r = wine.run(exe, ['mcp'], ''.join(json.dumps(m) + '\n' for m in requests))
    if not check(r.returncode == 0, f'mcp: status {r.returncode}, err {r.stderr!r}'):
        return
    answers = {a.get('id'): a for a in map(json.loads, r.stdout.decode().splitlines())}
    check(set(answers) == {1, 2}, f'mcp answered {sorted(answers)}')
    info = answers.get(1, {}).get('result', {}).get('serverInfo')
    check(info == {'name': 'vornel-bridge', 'version': version}, f'mcp serverInfo {info}')
    tools = answers.get(2, {}).get('result', {}).get('tools', [])
    names = {t.get('name') for t in tools}
    check({'list_accounts', 'send_email', 'read_message'} <= names, f'mcp tools/list: {sorted(names)}')
    check(all(isinstance(t.get('inputSchema'), dict) for t in tools), 'a tool without inputSchema')
    check(CLIENT_FOLDER in r.stderr.decode(errors='replace'), f'mcp start line: {r.stderr!r}')


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: check-windows-package.py <zip>')
    package = Path(sys.argv[1]).resolve()
    version = project_version()
    check(package.name == f'vornel-bridge-{version}-windows-x64.zip', f'zip named {package.name}')

    work = Path(tempfile.mkdtemp(prefix='vb-package-check.'))
    wine = None
    try:
        wine = Wine(work / 'wine')
        folder = work / 'wine' / 'drive_c' / CLIENT_FOLDER
        demo = work / 'demo'
        subprocess.run([str(ROOT / 'scripts/make-demo-db.sh'), str(demo)], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copytree(demo / 'Vornel-Mail', folder)
        with zipfile.ZipFile(package) as z:
            names = sorted(n for n in z.namelist() if not n.endswith('/'))
            z.extractall(folder)

        dlls = check_files(folder, names, version)
        check_imports(folder, dlls)
        check_resources(folder / 'vornel-bridge.exe', version)
        check_runs(wine, f'C:\\{CLIENT_FOLDER}\\vornel-bridge.exe', f'C:\\{CLIENT_FOLDER}', version)
    finally:
        if wine:
            wine.close()
        shutil.rmtree(work, ignore_errors=True)

    for f in failures:
        print(f'check-windows-package: FAIL: {f}', file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f'check-windows-package: {package.name} OK')


if __name__ == '__main__':
    main()
