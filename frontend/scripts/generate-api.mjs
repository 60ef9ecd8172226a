// Writes the page's method wrappers (src/generated/api.ts) and record types
// (src/generated/types.ts) from the back end's own description of its bound methods, which
// kestrava-bridge answers as "$schema". Nobody edits those files: `make api` runs this after a
// change of the method table or of a record's field list, and the contract test fails while they
// disagree with the back end.
//
//   node scripts/generate-api.mjs <kestrava-bridge>          writes the two files
//   import { readSchema, renderApi, renderTypes } ...         the test compares them
import { spawn } from 'node:child_process';
import { writeFileSync, mkdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HEADER =
  '// Generated from the back end\'s bound-method table by scripts/generate-api.mjs (make api).\n' +
  '// Do not edit: change the C++ table or the record\'s field list and generate again.\n';

/** The bridge's answer to "$schema": {methods: [...], records: {Name: fields}}. */
export async function readSchema(bridge) {
  const child = spawn(bridge, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    const answer = await new Promise((resolve, reject) => {
      child.on('error', reject);
      child.on('exit', (code) => reject(new Error(`kestrava-bridge ended (${code}) before answering`)));
      createInterface({ input: child.stdout }).on('line', (line) => {
        const msg = JSON.parse(line);
        if (msg.id === 1) resolve(msg);
      });
      child.stdin.write(JSON.stringify({ id: 1, method: '$schema' }) + '\n');
    });
    if (answer.error !== undefined) throw new Error(`$schema failed: ${answer.error}`);
    return answer.result;
  } finally {
    child.stdin.end();
  }
}

/** The TypeScript spelling of a described type. */
export function tsType(type) {
  if (typeof type === 'string') return type;
  if (type.record) return type.record;
  if (type.list) {
    const item = tsType(type.list);
    return /[ |]/.test(item) ? `(${item})[]` : `${item}[]`;
  }
  if (type.optional) return `${tsType(type.optional)} | null`;
  throw new Error(`unknown type description ${JSON.stringify(type)}`);
}

/** "SSHConnect" -> "sshConnect", "GetLANAddresses" -> "getLANAddresses". */
export function operationKey(method) {
  const lead = /^[A-Z]+/.exec(method)[0];
  const keep = lead.length > 1 && lead.length < method.length ? lead.length - 1 : lead.length;
  return method.slice(0, keep).toLowerCase() + method.slice(keep);
}

export function renderTypes(schema) {
  const out = [HEADER];
  for (const name of Object.keys(schema.records).sort()) {
    out.push(`\nexport interface ${name} {\n`);
    for (const f of schema.records[name]) {
      out.push(`  ${f.name}${f.omitted ? '?' : ''}: ${tsType(f.type)};\n`);
    }
    out.push('}\n');
  }
  return out.join('');
}

function recordsIn(type, into) {
  if (typeof type === 'string') return;
  if (type.record) into.add(type.record);
  if (type.list) recordsIn(type.list, into);
  if (type.optional) recordsIn(type.optional, into);
}

export function renderApi(schema) {
  const used = new Set();
  for (const m of schema.methods) {
    recordsIn(m.result, used);
    for (const a of m.args) recordsIn(a.type, used);
  }
  const out = [HEADER, "import { callBound } from '../bridge';\n"];
  if (used.size > 0) {
    out.push(`import type {\n${[...used].sort().map((n) => `  ${n},\n`).join('')}} from './types';\n`);
  }
  out.push('\n/** One wrapper per bound method, in the table\'s order. */\nexport const api = {\n');
  for (const m of schema.methods) {
    // Trailing optional arguments may be left out of the call (the back end then takes null).
    let required = m.args.length;
    while (required > 0 && typeof m.args[required - 1].type === 'object' && m.args[required - 1].type.optional) {
      required--;
    }
    const params = m.args
      .map((a, i) => (i < required ? `${a.name}: ${tsType(a.type)}` : `${a.name}?: ${tsType(a.type.optional)}`))
      .join(', ');
    const args = m.args.map((a) => `, ${a.name}`).join('');
    out.push(
      `  ${operationKey(m.name)}: (${params}) =>\n` +
        `    callBound<${tsType(m.result)}>('${m.name}'${args}),\n`,
    );
  }
  out.push('};\n\nexport type OperationKey = keyof typeof api;\n');
  return out.join('');
}

export function generatedFiles(schema) {
  return { 'src/generated/api.ts': renderApi(schema), 'src/generated/types.ts': renderTypes(schema) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const bridge = process.argv[2];
  if (!bridge) {
    console.error('usage: node scripts/generate-api.mjs <kestrava-bridge>');
    process.exit(2);
  }
  const root = join(dirname(fileURLToPath(import.meta.url)), '..');
  const files = generatedFiles(await readSchema(bridge));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
    console.log(`wrote frontend/${path}`);
  }
}
