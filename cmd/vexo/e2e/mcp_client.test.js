// End-to-end: the official MCP TypeScript SDK drives `vexo stdio` on the sample project with a
// stand-in OpenEdge installation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const source = process.env.VEXO_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../../..');
const vexo = process.env.VEXO_BIN;

test('an MCP client lists the tools, checks syntax and follows workspace roots', async (t) => {
  assert.ok(vexo, 'VEXO_BIN names the vexo executable');
  const scratch = mkdtempSync(path.join(tmpdir(), 'vexo-e2e-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const dlc = path.join(scratch, 'dlc');
  execFileSync('python3', [path.join(source, 'tools/oe-standin/make_install.py'), dlc, '--release', '12.8.3']);
  const project = path.join(scratch, 'sample');
  cpSync(path.join(source, 'demo/sample'), project, { recursive: true });
  const elsewhere = path.join(scratch, 'elsewhere');
  // The user trusts the sample, as a user trusts a project of their own: VE-XO starts no OpenEdge
  // session for a project that isn't trusted.
  mkdirSync(path.join(scratch, 'config', 'vexo'), { recursive: true });
  writeFileSync(path.join(scratch, 'config', 'vexo', 'config.yaml'), `trustedProjects: ['${project}']\n`);

  const transport = new StdioClientTransport({
    command: vexo,
    args: ['stdio', '--project', elsewhere, '--dlc', dlc],
    // A home of the test's own, and no release check: nothing of the user's is read or written.
    env: {
      ...getDefaultEnvironment(),
      XDG_CACHE_HOME: path.join(scratch, 'cache'),
      XDG_CONFIG_HOME: path.join(scratch, 'config'),
      VEXO_UPDATES: 'off',
    },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr?.on('data', (d) => { stderr += d; });
  const client = new Client({ name: 'e2e', version: '1.0.0' }, { capabilities: { roots: { listChanged: true } } });
  let roots = [];
  client.setRequestHandler(ListRootsRequestSchema, async () => ({ roots }));
  await client.connect(transport);
  // A failed assertion must not leave the server running, or the test waits for it forever.
  t.after(() => client.close());

  assert.equal(client.getServerVersion().name, 'vexo');
  assert.equal(client.getServerVersion().version, '1.3.0');
  assert.match(client.getInstructions() ?? '', /vexo-status/);

  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  assert.deepEqual(names, [...names].sort());
  assert.ok(names.includes('vexo-check-syntax'));
  assert.ok(names.includes('vexo-list-environments'));
  assert.ok(names.includes('vexo-lint'));
  // The README's count, which the mcpserver test holds to the registry: every tool reaches the client.
  const counted = readFileSync(path.join(source, 'README.md'), 'utf8').match(/all (\d+) tools/);
  assert.ok(counted, 'the README says "all N tools"');
  assert.equal(names.length, Number(counted[1]));
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object');
    assert.ok(tool.outputSchema, `${tool.name} has an output schema`);
  }

  // With the project named, the SDK also checks each structured result against its schema.
  const good = await client.callTool({ name: 'vexo-check-syntax', arguments: { project, files: ['src/hello.p', 'src/app/Greeter.cls'] } });
  assert.equal(good.isError, undefined, JSON.stringify(good));
  assert.equal(good.structuredContent.success, true);
  assert.equal(good.structuredContent.environment, 'dev');
  assert.ok(good.structuredContent.timing.totalMs >= 0);
  assert.deepEqual(JSON.parse(good.content[0].text), good.structuredContent);

  // One lint run: the SDK checks its structured result against the tool's output schema too.
  const lint = await client.callTool({ name: 'vexo-lint', arguments: { project, files: ['src/lint-examples.p'] } });
  assert.equal(lint.isError, undefined, JSON.stringify(lint));
  assert.equal(lint.structuredContent.success, false);
  assert.deepEqual(lint.structuredContent.findings.map((f) => `${f.rule} ${f.line}`), ['find-unchecked 8', 'empty-catch 13']);
  assert.equal(lint.structuredContent.summary.suppressed, 1);
  assert.equal(lint.structuredContent.summary.checked.tempTableReads, 1);
  assert.ok(lint.structuredContent.timing.totalMs >= 0);

  const bad = await client.callTool({ name: 'vexo-check-syntax', arguments: { project, files: ['src/broken.p'] } });
  assert.equal(bad.structuredContent.success, false);
  const [diagnostic] = bad.structuredContent.results[0].diagnostics;
  assert.equal(diagnostic.file, 'src/broken.p');
  assert.equal(diagnostic.line, 4);
  assert.equal(diagnostic.number, 196);

  // Without a project and without roots, the call works on the folder the server started in,
  // which isn't there: the error names it.
  const fallback = await client.callTool({ name: 'vexo-list-environments', arguments: {} });
  assert.equal(fallback.isError, true);
  assert.equal(fallback.content[0].text, `project folder "${elsewhere}" does not exist`);

  // Once the client's roots name the project, calls without a project work there.
  roots = [{ uri: pathToFileURL(path.join(project, 'src')).href, name: 'sources' }];
  await client.sendRootsListChanged();
  const envs = await client.callTool({ name: 'vexo-list-environments', arguments: {} });
  assert.equal(envs.isError, undefined, JSON.stringify(envs));
  assert.deepEqual(envs.structuredContent.environments.map((e) => e.name), ['dev']);
  assert.equal(envs.structuredContent.default.name, 'dev');

  const invalid = await client.callTool({ name: 'vexo-check-syntax', arguments: { project, files: 'src/hello.p' } });
  assert.equal(invalid.isError, true);
  assert.match(invalid.content[0].text, /^validating "arguments": files: type: got string, want array/);

  await client.close();
  assert.doesNotMatch(stderr, /ERROR/);
});
