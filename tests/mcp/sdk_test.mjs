// Drives `vornel-bridge mcp` with the official MCP TypeScript SDK client:
// the handshake, the tool catalogue (every input schema compiled and checked
// with ajv), and every tool called against a private Dovecot, an SMTP server
// and a Resend stand-in, including failing calls. Also checks that all calls
// on one account share one IMAP connection.
//
// Usage: node sdk_test.mjs <vornel-bridge binary> <test servers launcher>
// A binary whose name ends in .exe is the Windows build and runs under wine.
// Exits 77 (skipped) when the SDK is not installed in this folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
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
function makeHome(s) {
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
  script += insert('folders', { account_id: 1, path: 'Sent', special_use: 'sent' });
  execFileSync('sqlite3', [join(home, 'vornel-files', 'vornel.db')], { input: script });
  return { root, home };
}

const servers = new TestServers();
let client, transport, home, stderr = '';

before(async () => {
  await servers.start();
  home = makeHome(servers.settings);
  const windows = bridgeBinary.endsWith('.exe');
  transport = new StdioClientTransport({
    command: windows ? 'wine' : bridgeBinary,
    args: windows ? [bridgeBinary, 'mcp'] : ['mcp'],
    env: {
      ...process.env,
      VORNEL_HOME: home.home,
      HOME: '/nonexistent-home',
      SSL_CERT_FILE: servers.settings.caCert,
      VORNEL_RESEND_BASE_URL: servers.settings.resendBase,
    },
    stderr: 'pipe',
  });
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  client = new Client({ name: 'vornel-sdk-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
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

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, `${name}: one content item`);
  assert.equal(result.content[0].type, 'text');
  return { isError: result.isError, text: result.content[0].text };
}

// A successful call, its text parsed (it is the operation's pretty JSON).
async function ok(name, args) {
  const { isError, text } = await call(name, args);
  assert.equal(isError, false, `${name} failed: ${text}`);
  assert.equal(text, JSON.stringify(JSON.parse(text), null, 2), 'pretty JSON');
  return JSON.parse(text);
}

test('initialize: server info, capabilities, instructions and the banner', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'vornel-bridge', version: projectVersion });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Read, organise and send e-mail through the Vornel/);
  assert.match(stderr, /^vornel-bridge mcp: serving .*vornel\.db \(.+\)\n$/);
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
};

test('tools/list: eight tools whose schemas accept good and refuse bad arguments', async () => {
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
    assert.deepEqual(accounts.map((a) => a.email), [ANA, RES]);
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
      ['list_messages', { account: ANA, folder: 'No/Such/Folder' }, null],
    ];
    for (const [name, args, text] of cases) {
      const result = await call(name, args);
      assert.equal(result.isError, true, `${name} ${JSON.stringify(args)}: ${result.text}`);
      if (text !== null) assert.equal(result.text, text);
      else assert.ok(result.text.length > 0);
    }
    await ok('list_folders', samples.list_folders);
    assert.equal(connections(await servers.ask('input')), 2);
  });
});
