// @vitest-environment node
// The page's generated wrappers and record types against the back end that answers them: the
// running kestrava-bridge describes its bound methods ("$schema"), and the files in
// src/generated must be exactly what the generator makes of that description. Set
// KESTRAVA_BRIDGE to the executable (the suite script does); `make api` writes the files anew.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
// @ts-expect-error: a plain ES module without type declarations
import { generatedFiles, readSchema } from '../../scripts/generate-api.mjs';

const bridge = process.env.KESTRAVA_BRIDGE;
const haveBridge = !!bridge && existsSync(bridge);
const root = join(__dirname, '..', '..');

describe.skipIf(!haveBridge)('generated bridge files against kestrava-bridge', async () => {
  const schema = haveBridge ? await readSchema(bridge!) : { methods: [], records: {} };
  const files: Record<string, string> = generatedFiles(schema);

  test.each(Object.keys(files))('%s is what the back end describes (run `make api`)', (path) => {
    expect(readFileSync(join(root, path), 'utf8')).toBe(files[path]);
  });
});
