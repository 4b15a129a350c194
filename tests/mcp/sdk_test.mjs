// Drives `vornel-bridge mcp` with the official MCP TypeScript SDK client:
// the handshake at each protocol revision the server speaks (titles,
// annotations and output schemas only where the revision has them, the SDK
// validating every structured result), the tool catalogue (every input
// schema compiled and checked with ajv), and every tool called against a
// private Dovecot, an SMTP server and a Resend stand-in, including failing
// calls; cancellation through an AbortSignal and progress notifications.
// Also checks that all calls on one account share one IMAP connection, and
// drives the server with the MCP Inspector's command-line mode as a second
// client.
//
// Usage: node sdk_test.mjs <vornel-bridge binary> <test servers launcher>
// A binary whose name ends in .exe is the Windows build and runs under wine.
// Exits 77 (skipped) when the SDK is not installed in this folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { createServer } from 'node:net';
import { promisify } from 'node:util';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

let Client, StdioClientTransport, Ajv;
try {
  ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
  ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
  ({ default: Ajv } = await import('ajv'));
} catch (e) {
  console.log(`MCP SDK not installed (${e.message}); run: npm ci --prefix tests/mcp`);
  process.exit(77);
}

const [bridgeBinary, serversBinary] = process.argv.slice(2);
if (!bridgeBinary || !serversBinary) {
  console.error('usage: node sdk_test.mjs <vornel-bridge> <test servers launcher>');
  process.exit(2);
}
const sourceDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// The version the program reports is the project version set in CMake.
const projectVersion = readFileSync(join(sourceDir, 'CMakeLists.txt'), 'utf8')
  .match(/^project\(\S+ VERSION (\S+)/m)[1];

const ANA = 'ana@example.test';
const RES = 'res@example.test';
// Reads from a server that accepts connections and never says a word.
const HOLE = 'hole@example.test';
const REVISIONS = ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25'];
const NEWEST = '2025-11-25';

// The launcher prints its settings, then answers one JSON line per command.
class TestServers {
  async start() {
    this.child = spawn(serversBinary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = createInterface({ input: this.child.stdout })[Symbol.asyncIterator]();
    this.settings = await this.next();
  }
  async next() {
    const { value, done } = await this.lines.next();
    if (done) throw new Error('test servers ended early');
    return JSON.parse(value);
  }
  async ask(command) {
    this.child.stdin.write(command + '\n');
    return this.next();
  }
  stop() {
    this.child.stdin.end();
  }
}

const sql = (v) => (v === null ? 'NULL' : typeof v === 'number' ? String(v) : `'${String(v).replaceAll("'", "''")}'`);
const insert = (table, row) =>
  `INSERT INTO ${table} (${Object.keys(row).join(', ')}) VALUES (${Object.values(row).map(sql).join(', ')});\n`;

// A throw-away desktop-client folder with its database and two accounts:
// ana sends by SMTP and reads from Dovecot; res sends through Resend.
function makeHome(s, holePort) {
  const root = mkdtempSync(join(tmpdir(), 'vbmcp-'));
  const home = join(root, 'Vornel-Mail');
  mkdirSync(join(home, 'vornel-files'), { recursive: true });
  writeFileSync(join(home, 'Vornel.exe'), '');
  let script = readFileSync(join(sourceDir, 'tests/support/schema.sql'), 'utf8');
  script += insert('accounts', {
    id: 1, email: ANA, display_name: 'Ana', imap_host: 'localhost', imap_port: s.imapsPort,
    imap_security: 'ssl', imap_username: s.user, imap_password_enc: s.password,
    smtp_mode: 'smtp', smtp_host: 'localhost', smtp_port: s.smtpPort, smtp_security: 'ssl',
    smtp_username: s.smtpUser, smtp_password_enc: s.smtpPassword,
    signature_html: '<p>Ana</p>', sort_order: 1,
  });
  script += insert('accounts', {
    id: 2, email: RES, display_name: 'Res', smtp_mode: 'resend',
    resend_api_key_enc: s.resendKey, resend_from_address: RES, sort_order: 2,
  });
  script += insert('accounts', {
    id: 3, email: HOLE, display_name: 'Hole', imap_host: '127.0.0.1', imap_port: holePort,
    imap_security: 'ssl', imap_username: 'hole', imap_password_enc: 'hole-password',
    smtp_mode: 'smtp', sort_order: 3,
  });
  script += insert('folders', { account_id: 1, path: 'Sent', special_use: 'sent' });
  execFileSync('sqlite3', [join(home, 'vornel-files', 'vornel.db')], { input: script });
  return { root, home };
}

const servers = new TestServers();
const windows = bridgeBinary.endsWith('.exe');
let client, main, home;
let hole, holeConnections = [];
const extraClients = [];

// What the server process needs in its environment.
const serverEnv = () => ({
  VORNEL_HOME: home.home,
  HOME: '/nonexistent-home',
  SSL_CERT_FILE: servers.settings.caCert,
  VORNEL_RESEND_BASE_URL: servers.settings.resendBase,
});

// A connected SDK client on a server process of its own. With `revision`
// the client asks for that protocol revision instead of the SDK's newest.
// `seen` collects every message the server sends; negotiated() tells the
// revision the server answered with.
async function startClient(revision) {
  const transport = new StdioClientTransport({
    command: windows ? 'wine' : bridgeBinary,
    args: windows ? [bridgeBinary, 'mcp'] : ['mcp'],
    env: { ...process.env, ...serverEnv() },
    stderr: 'pipe',
  });
  let errors = '';
  transport.stderr.on('data', (chunk) => { errors += chunk; });
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    if (revision && message.method === 'initialize') {
      message = { ...message, params: { ...message.params, protocolVersion: revision } };
    }
    return send(message, options);
  };
  let negotiated;
  transport.setProtocolVersion = (version) => { negotiated = version; };
  const seen = [];
  let handler;
  Object.defineProperty(transport, 'onmessage', {
    get: () => handler && ((message) => { seen.push(message); handler(message); }),
    set: (h) => { handler = h; },
  });
  const c = new Client({ name: 'vornel-sdk-test', version: '1.0.0' });
  await c.connect(transport);
  return { client: c, transport, seen, negotiated: () => negotiated, stderr: () => errors };
}

before(async () => {
  await servers.start();
  // Reads and drops whatever comes, so the end of a connection is noticed.
  hole = createServer((socket) => { holeConnections.push(socket); socket.resume(); });
  await new Promise((resolve) => hole.listen(0, '127.0.0.1', resolve));
  home = makeHome(servers.settings, hole.address().port);
  main = await startClient();
  client = main.client;
});

after(async () => {
  await client?.close();
  for (const c of extraClients) await c.close();
  for (const socket of holeConnections) socket.destroy();
  hole?.close();
  servers.stop();
  if (home) rmSync(home.root, { recursive: true, force: true });
});

// Logged-in connections in the server's record of client commands: each
// connection numbers its command tags afresh, so a tag number that does not
// grow starts another connection.
function connections(input) {
  let count = 0, last = Infinity;
  for (const line of input.split('\n')) {
    const m = /^[A-Za-z]*(\d+) /.exec(line);
    if (!m) continue;
    const n = Number(m[1]);
    if (n <= last) count += 1;
    last = n;
  }
  return count;
}

// A call through the SDK, which checks a structured result against the
// tool's output schema (it read the schemas with listTools).
async function call(name, args, options, on = client) {
  const result = await on.callTool({ name, arguments: args }, undefined, options);
  assert.equal(result.content.length, 1, `${name}: one content item`);
  assert.equal(result.content[0].type, 'text');
  return { isError: result.isError, text: result.content[0].text, structured: result.structuredContent };
}

// A successful call, its text parsed (it is the operation's pretty JSON,
// and the same object as the structured result).
async function ok(name, args, options) {
  const { isError, text, structured } = await call(name, args, options);
  assert.equal(isError, false, `${name} failed: ${text}`);
  assert.equal(text, JSON.stringify(JSON.parse(text), null, 2), 'pretty JSON');
  assert.deepEqual(structured, JSON.parse(text), `${name}: structured content`);
  return JSON.parse(text);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(condition, what) {
  for (let i = 0; i < 600 && !condition(); ++i) await pause(50);
  assert.ok(condition(), what);
}

test('initialize: server info, capabilities, instructions and the banner', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'vornel-bridge', version: projectVersion });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Read, organise and send e-mail through the Vornel/);
  assert.equal(main.negotiated(), NEWEST);
  assert.match(main.stderr(), /^vornel-bridge mcp: serving .*vornel\.db \(.+\)\n$/);
});

test('ping, and the empty resource and prompt lists', async () => {
  assert.deepEqual(await client.ping(), {});
  assert.deepEqual((await client.listResources()).resources, []);
  assert.deepEqual((await client.listPrompts()).prompts, []);
});

// One valid argument object per tool, used both to check the schemas and
// to call the tools.
const samples = {
  list_accounts: {},
  send_email: { account: ANA, to: ['bo@example.test'], subject: 'Hello', html: '<p>Hi</p>', dryRun: true },
  list_messages: { account: ANA, folder: 'INBOX', limit: 2, unreadOnly: false },
  read_message: { account: ANA, uid: 1, maxChars: 100 },
  list_folders: { account: ANA },
  move_to_trash: { account: ANA, uids: [3], dryRun: true },
  move_message: { account: ANA, uids: [2], to: 'Archive' },
  mark_read: { account: ANA, uids: [1], seen: true },
  reply_email: { account: ANA, uid: 1, text: 'Thanks', all: false, dryRun: true },
  forward_email: { account: ANA, uid: 1, to: ['fay@example.test'], text: 'FYI', dryRun: true },
  save_draft: { account: ANA, to: ['bo@example.test'], subject: 'Later', text: 'Draft', dryRun: true },
  get_thread: { account: ANA, folder: 'INBOX', uid: 1 },
  search_messages: { account: ANA, subject: 'Note', limit: 2 },
  save_attachment: { account: ANA, folder: 'Archive', uid: 1, index: 0, directory: '/tmp' },
  read_attachment: { account: ANA, folder: 'Archive', uid: 1, name: 'notes.csv', maxChars: 50 },
};

test('tools/list: every tool, whose schemas accept good and refuse bad arguments', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), Object.keys(samples));
  const ajv = new Ajv({ strict: true, allErrors: true });
  for (const tool of tools) {
    assert.ok(tool.description.length > 20, tool.name);
    const validate = ajv.compile(tool.inputSchema);
    assert.ok(validate(samples[tool.name]), `${tool.name}: ${ajv.errorsText(validate.errors)}`);
    assert.equal(validate({ ...samples[tool.name], bogus: 1 }), false, `${tool.name} extra`);
    for (const name of tool.inputSchema.required ?? []) {
      const missing = { ...samples[tool.name] };
      delete missing[name];
      assert.equal(validate(missing), false, `${tool.name} without ${name}`);
    }
  }
});

test('every tool against the servers', async (t) => {
  const { inbox } = servers.settings;

  await t.test('list_accounts', async () => {
    const { accounts } = await ok('list_accounts', {});
    assert.deepEqual(accounts.map((a) => a.email), [ANA, RES, HOLE]);
  });

  await t.test('list_folders', async () => {
    const { folders } = await ok('list_folders', samples.list_folders);
    const names = folders.map((f) => f.path);
    for (const name of ['INBOX', 'Sent', 'Trash', 'Archive']) assert.ok(names.includes(name), name);
  });

  await t.test('list_messages: newest first, limit as a string', async () => {
    const listing = await ok('list_messages', { ...samples.list_messages, limit: ' 2 ' });
    assert.equal(listing.count, 2);
    assert.deepEqual(listing.messages.map((m) => m.uid), [inbox[2], inbox[1]]);
    assert.equal(listing.messages[0].subject, 'Note 3');
  });

  await t.test('read_message: uid as a string works like the number', async () => {
    const message = await ok('read_message', { ...samples.read_message, uid: String(inbox[0]) });
    assert.equal(message.subject, 'Note 1');
    assert.match(message.text, /Body of note 1\./);
  });

  await t.test('search_messages: the server finds, pages follow nextOffset', async () => {
    const first = await ok('search_messages', samples.search_messages);
    assert.equal(first.total, 3);
    assert.equal(first.order, 'date');
    assert.deepEqual(first.messages.map((m) => m.uid), [inbox[2], inbox[1]]);
    assert.deepEqual(first.messages.map((m) => m.folder), ['INBOX', 'INBOX']);
    const next = await ok('search_messages', {
      ...samples.search_messages, offset: first.nextOffset, snapshot: first.snapshot,
    });
    assert.deepEqual(next.messages.map((m) => m.uid), [inbox[0]]);
    assert.equal(next.nextOffset, null);
    const body = await ok('search_messages', { account: ANA, body: 'of note 2', allFolders: true });
    assert.deepEqual(body.messages.map((m) => m.uid), [inbox[1]]);
  });

  await t.test('mark_read: seen "No" marks unread', async () => {
    const result = await ok('mark_read', { account: ANA, uids: String(inbox[0]), seen: 'No' });
    assert.equal(result.seen, false);
    assert.deepEqual(result.updated, [inbox[0]]);
    const unread = await ok('list_messages', { account: ANA, unreadOnly: true });
    assert.ok(unread.messages.some((m) => m.uid === inbox[0]));
  });

  await t.test('move_to_trash: a dry run moves nothing, a real one moves', async () => {
    const dry = await ok('move_to_trash', { ...samples.move_to_trash, uids: [inbox[2]] });
    assert.equal(dry.dryRun, true);
    assert.deepEqual(await servers.ask('uids Trash'), []);
    const real = await ok('move_to_trash', { account: ANA, uids: `${inbox[2]}, ,` });
    assert.deepEqual(real.moved.map((m) => m.uid), [inbox[2]]);
    assert.equal((await servers.ask('uids Trash')).length, 1);
  });

  await t.test('move_message: to a folder named by its last part', async () => {
    const result = await ok('move_message', { ...samples.move_message, uids: [inbox[1]] });
    assert.deepEqual(result.moved.map((m) => m.uid), [inbox[1]]);
    assert.deepEqual(await servers.ask('uids INBOX'), [inbox[0]]);
  });

  await t.test('send_email: dry run, SMTP with a Sent copy, Resend', async (st) => {
    const probe = await call('send_email', samples.send_email);
    if (probe.text === 'send_email is not available in this build') {
      st.skip(probe.text);
      return;
    }
    const dry = await ok('send_email', samples.send_email);
    assert.equal(dry.dryRun, true);
    assert.deepEqual(await servers.ask('smtp'), []);

    const sent = await ok('send_email', {
      account: ANA, to: 'bo@example.test, cy@example.test', subject: 'Over SMTP', text: 'Hi',
    });
    assert.equal(sent.sent, true);
    assert.deepEqual(sent.to, ['bo@example.test', 'cy@example.test']);
    assert.equal(sent.savedToSentFolder, true);
    assert.deepEqual(await servers.ask('smtp'), [['bo@example.test', 'cy@example.test']]);
    assert.equal((await servers.ask('uids Sent')).length, 1);

    const viaResend = await ok('send_email', {
      account: RES, to: ['dee@example.test'], subject: 'Over Resend', html: '<p>Hi</p>',
    });
    assert.equal(viaResend.via, 'resend');
    const requests = await servers.ask('resend');
    assert.equal(requests.length, 1);
    assert.equal(JSON.parse(requests[0]).subject, 'Over Resend');
  });

  await t.test('reply_email, forward_email, save_draft and get_thread', async () => {
    const original = inbox[0];
    const dry = await ok('reply_email', { ...samples.reply_email, uid: original });
    assert.equal(dry.dryRun, true);
    assert.equal(dry.subject, 'Re: Note 1');
    const before = (await servers.ask('smtp')).length;

    const reply = await ok('reply_email', { account: ANA, uid: String(original), text: 'Thanks' });
    assert.equal(reply.sent, true);
    assert.deepEqual(reply.to, ['Sender 1 <sender1@example.test>']);
    assert.equal(reply.inReplyTo, 'note1@example.test');
    assert.equal(reply.markedAnswered, true);
    const forward = await ok('forward_email', { ...samples.forward_email, uid: original, dryRun: false });
    assert.equal(forward.sent, true);
    assert.equal(forward.subject, 'Fwd: Note 1');
    assert.equal(forward.forwarded.uid, original);
    const smtp = await servers.ask('smtp');
    assert.deepEqual(smtp.slice(before), [['sender1@example.test'], ['fay@example.test']]);

    const draft = await ok('save_draft', { account: ANA, replyToUid: original, text: 'Later' });
    assert.equal(draft.saved, true);
    assert.equal(draft.folder, 'Drafts');
    assert.equal(draft.subject, 'Re: Note 1');
    assert.deepEqual(await servers.ask('uids Drafts'), [draft.uid]);
    assert.equal((await servers.ask('smtp')).length, smtp.length);

    const thread = await ok('get_thread', { account: ANA, uid: original });
    const entries = thread.messages.map((m) => [m.folder, m.messageId]);
    assert.deepEqual(entries[0], ['INBOX', 'note1@example.test']);
    assert.ok(entries.some(([f, id]) => f === 'Sent' && id === reply.internetMessageId), JSON.stringify(entries));
  });

  await t.test('save_attachment and read_attachment fetch only the part', async () => {
    const earlier = (await servers.ask('input')).length;
    const dir = join(home.root, 'downloads');
    mkdirSync(dir);
    const args = { ...samples.save_attachment, uid: servers.settings.attached, directory: dir };
    const csv = 'month,total\r\njanvier,12\r\nf\xe9vrier,14\r\n';
    const names = [];
    for (let i = 0; i < 2; i++) {
      // Progress counts the bytes received: the part's 52 base64 bytes. The
      // reports are read from what the transport received: the SDK may hand
      // a report that came with the answer to onprogress too late.
      const from = main.seen.length;
      const result = await client.callTool({ name: 'save_attachment', arguments: args },
                                           undefined, { onprogress: () => {} });
      assert.equal(result.isError, false, result.content[0].text);
      const reports = main.seen.slice(from)
        .filter((m) => m.method === 'notifications/progress').map((m) => m.params);
      assert.deepEqual([reports.at(-1)?.progress, reports.at(-1)?.total], [52, 52]);
      const { saved } = JSON.parse(result.content[0].text);
      assert.equal(saved.length, 1);
      assert.equal(saved[0].filename, 'notes.csv');
      assert.equal(saved[0].contentType, 'text/csv');
      assert.equal(saved[0].size, csv.length);
      assert.equal(saved[0].sha256, createHash('sha256').update(csv, 'latin1').digest('hex'));
      names.push(saved[0].path.split(/[\\/]/).pop());
    }
    assert.deepEqual(names, ['notes.csv', 'notes (1).csv']);
    assert.deepEqual(readdirSync(dir).sort(), ['notes (1).csv', 'notes.csv']);
    assert.equal(readFileSync(join(dir, 'notes.csv'), 'latin1'), csv);

    const text = await ok('read_attachment', { ...samples.read_attachment,
                                               uid: servers.settings.attached });
    assert.equal(text.text, 'month,total\njanvier,12\nf\u00e9vrier,14\n');
    assert.equal(text.truncated, false);
    const cut = await ok('read_attachment', { ...samples.read_attachment,
                                              uid: servers.settings.attached, maxChars: 5 });
    assert.deepEqual([cut.text, cut.truncated], ['month', true]);

    const fetched = (await servers.ask('input')).slice(earlier).split('\n')
      .filter((l) => / FETCH /i.test(l));
    assert.ok(fetched.some((l) => / BODY\.PEEK\[2\]/.test(l)), fetched.join('\n'));
    assert.ok(!fetched.some((l) => /BODY(\.PEEK)?\[\]|RFC822[^.]/.test(l)), fetched.join('\n'));
  });

  await t.test('all these calls shared one IMAP connection', async () => {
    assert.equal(connections(await servers.ask('input')), 1);
  });

  // After the connection count: a refused SELECT on a reused session is
  // retried once on a fresh connection, which later calls keep using.
  await t.test('failing calls are results with isError', async () => {
    const cases = [
      ['no_such_tool', {}, 'unknown tool: no_such_tool'],
      ['move_to_trash', { account: ANA }, 'uids is required'],
      ['move_to_trash', { account: ANA, uids: [5, 'x'] }, 'uids: "x" is not a uid'],
      ['move_message', { account: ANA, uids: [1] }, 'to is required'],
      ['read_message', { account: ANA, uid: 4294967296 }, 'uid is required'],
      ['list_folders', { account: '   ' }, 'account is required'],
      ['send_email', { account: ANA, to: 'bo@example.test', text: 'no subject' }, null],
      ['list_messages', { account: 'nobody@example.test' }, null],
      ['reply_email', { account: ANA, uid: 1, text: 'x', dry_run: true }, null],
      ['forward_email', { account: ANA, uid: 1, to: 'x@example.test', dryRun: 'on' }, null],
      ['save_draft', { account: ANA, text: 'x', replyToUid: 'first' }, null],
      ['get_thread', { account: ANA }, 'uid is required'],
      ['list_messages', { account: ANA, folder: 'No/Such/Folder' }, null],
      ['save_attachment', { account: ANA, uid: 1 }, 'index, name or all is required'],
      ['read_attachment', { account: ANA, folder: 'Archive', uid: servers.settings.attached,
                            name: 'missing.pdf' },
       `UID ${servers.settings.attached} has no attachment named "missing.pdf"; ` +
       'its attachments: "notes.csv" (0)'],
    ];
    for (const [name, args, text] of cases) {
      const result = await call(name, args);
      assert.equal(result.isError, true, `${name} ${JSON.stringify(args)}: ${result.text}`);
      assert.equal(result.structured, undefined, 'errors are text only');
      if (text !== null) assert.equal(result.text, text);
      else assert.ok(result.text.length > 0);
    }
    await ok('list_folders', samples.list_folders);
    assert.equal(connections(await servers.ask('input')), 2);
  });
});

// What each tool declares: read-only, destructive, idempotent, open world.
const hints = {
  list_accounts: [true, false, true, false],
  send_email: [false, true, false, true],
  list_messages: [true, false, true, true],
  read_message: [true, false, true, true],
  list_folders: [true, false, true, true],
  move_to_trash: [false, true, true, true],
  move_message: [false, true, true, true],
  mark_read: [false, false, true, true],
};

test('each revision: negotiation, and titles, hints and output schemas where the revision has them', async (t) => {
  const { inbox } = servers.settings;
  // Calls that change nothing, or only set a flag already set.
  const harmless = {
    ...samples,
    read_message: { account: ANA, uid: inbox[0], maxChars: 100 },
    move_to_trash: { account: ANA, uids: [inbox[0]], dryRun: true },
    move_message: { account: ANA, uids: [inbox[0]], to: 'Archive', dryRun: true },
    mark_read: { account: ANA, uids: [inbox[0]], seen: true },
  };
  // An unknown revision gets the newest.
  for (const revision of [...REVISIONS, '2024-10-07']) {
    await t.test(revision, async () => {
      const s = await startClient(revision);
      extraClients.push(s.client);
      const expected = REVISIONS.includes(revision) ? revision : NEWEST;
      assert.equal(s.negotiated(), expected);
      const annotated = expected >= '2025-03-26';
      const structured = expected >= '2025-06-18';
      const { tools } = await s.client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name), Object.keys(samples));
      for (const tool of tools) {
        assert.equal('annotations' in tool, annotated, tool.name);
        assert.equal('title' in tool, structured, tool.name);
        assert.equal('outputSchema' in tool, structured, tool.name);
        if (annotated && hints[tool.name]) {
          const a = tool.annotations;
          assert.ok(a.title.length > 0, tool.name);
          assert.deepEqual([a.readOnlyHint, a.destructiveHint, a.idempotentHint, a.openWorldHint],
            hints[tool.name], tool.name);
        }
        if (structured) assert.equal(tool.title, tool.annotations.title);
      }
      for (const [name, args] of Object.entries(harmless)) {
        const result = await call(name, args, undefined, s.client);
        assert.equal(result.isError, false, `${name}: ${result.text}`);
        if (structured) assert.deepEqual(result.structured, JSON.parse(result.text), name);
        else assert.equal(result.structured, undefined, name);
      }
    });
  }
});

test('cancellation with an AbortSignal: the call stops unanswered and the next one works', async () => {
  const s = await startClient();
  extraClients.push(s.client);
  const before = holeConnections.length;
  const controller = new AbortController();
  const pending = s.client.callTool({ name: 'list_folders', arguments: { account: HOLE } },
    undefined, { signal: controller.signal });
  pending.catch(() => {});
  await until(() => holeConnections.length > before, 'the server connects to the silent host');
  const socket = holeConnections[holeConnections.length - 1];
  const dropped = new Promise((resolve) => socket.on('close', resolve));
  controller.abort('the user gave up');
  await assert.rejects(pending);
  await dropped;  // the half-opened connection is given up at once
  const answered = s.seen.filter((m) => m.id !== undefined).length;
  assert.deepEqual(await s.client.ping(), {});
  const next = await call('list_folders', samples.list_folders, undefined, s.client);
  assert.equal(next.isError, false, next.text);
  // Only the ping and the later call were answered since.
  assert.equal(s.seen.filter((m) => m.id !== undefined).length, answered + 2);
});

test('progress: bytes of a large message, bytes of a large attachment, messages moved', async (t) => {
  // The SDK hands notifications to its handlers a turn later than answers,
  // so a report that arrives together with the answer never reaches
  // onprogress; the reports are read from what the transport received.
  const follow = async (name, args) => {
    const from = main.seen.length;
    const result = await ok(name, args, { onprogress: () => {} });
    const events = main.seen.slice(from).filter((m) => m.method === 'notifications/progress')
      .map(({ params: { progressToken, ...rest } }) => rest);
    assert.ok(events.length > 0, `${name}: progress reported`);
    for (let i = 1; i < events.length; ++i) assert.ok(events[i].progress > events[i - 1].progress);
    return { result, events, last: events[events.length - 1] };
  };

  await t.test('read_message', async () => {
    const [uid] = await servers.ask('fill Drafts 1 3000000');
    const { last, events } = await follow('read_message', { account: ANA, folder: 'Drafts', uid, maxChars: 10 });
    assert.ok(last.progress >= 3000000, JSON.stringify(last));
    assert.equal(events[0].message, 'bytes received');
  });

  await t.test('send_email', async () => {
    const path = join(home.root, 'large.bin');
    writeFileSync(path, Buffer.alloc(3000000, 7));
    const { last, result } = await follow('send_email', {
      account: ANA, to: ['bo@example.test'], subject: 'Large', text: 'See attached.', attachments: [path],
    });
    assert.equal(result.sent, true);
    assert.ok(last.total > 4000000, JSON.stringify(last));  // base64 grows it by a third
    assert.equal(last.progress, last.total);
    assert.equal(last.message, 'bytes sent');
  });

  await t.test('move_message', async () => {
    const uids = await servers.ask('fill Junk 3 100');
    const { last, result } = await follow('move_message', { account: ANA, from: 'Junk', to: 'Archive', uids });
    assert.equal(result.moved.length, 3);
    assert.deepEqual(last, { progress: 3, total: 3, message: 'messages moved' });
  });
});

// The MCP Inspector's command-line mode as a second client. Every read-only
// tool needs an entry here.
test('the MCP Inspector CLI lists the tools and calls each read-only one', async () => {
  const inspector = join(dirname(fileURLToPath(import.meta.url)),
    'node_modules/@modelcontextprotocol/inspector/cli/build/cli.js');
  const env = { ...serverEnv() };
  for (const [name, value] of Object.entries(process.env)) {
    if (/^(ASAN|UBSAN|LSAN|WINE)/.test(name)) env[name] = value;
  }
  const run = async (...method) => {
    const args = [inspector, '--cli'];
    for (const [name, value] of Object.entries(env)) args.push('-e', `${name}=${value}`);
    args.push(...(windows ? ['wine', bridgeBinary] : [bridgeBinary]), 'mcp', ...method);
    const { stdout } = await promisify(execFile)(process.execPath, args, { maxBuffer: 1 << 24 });
    return JSON.parse(stdout);
  };
  const { tools } = await run('--method', 'tools/list');
  assert.deepEqual(tools.map((tool) => tool.name), Object.keys(samples));
  const { inbox, attached } = servers.settings;
  // The Inspector sends each value as JSON when it parses as JSON: the
  // account id 1 arrives as a number.
  const reads = {
    list_accounts: [],
    list_messages: ['account=1', 'limit=2'],
    read_message: [`account=${ANA}`, `uid=${inbox[0]}`, 'maxChars=50'],
    list_folders: ['account=1'],
    get_thread: [`account=${ANA}`, `uid=${inbox[0]}`],
    search_messages: [`account=${ANA}`, 'subject=Note', 'limit=2'],
    read_attachment: [`account=${ANA}`, 'folder=Archive', `uid=${attached}`, 'name=notes.csv'],
  };
  for (const tool of tools.filter((tool) => tool.annotations.readOnlyHint)) {
    assert.ok(reads[tool.name], `add an Inspector call for the read-only tool ${tool.name}`);
    const pairs = reads[tool.name].length ? ['--tool-arg', ...reads[tool.name]] : [];
    const result = await run('--method', 'tools/call', '--tool-name', tool.name, ...pairs);
    assert.equal(result.isError, false, `${tool.name}: ${JSON.stringify(result.content)}`);
    assert.deepEqual(result.structuredContent, JSON.parse(result.content[0].text), tool.name);
  }
});
