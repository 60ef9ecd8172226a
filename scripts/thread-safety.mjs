// Compiles the product's own sources with clang++ and its thread-safety analysis, warnings as
// errors, checking syntax only: the locking rules written in the code (platform/mutex.h) hold, or
// this fails with the place that breaks them. The commands come from the build's
// compile_commands.json, so the flags are the build's own. A source whose last build shows that
// it sees no annotation at all (its dependency file names neither header, and nothing in it is
// newer than that build) cannot break a rule and is left out: that halves the time.
// Usage: node scripts/thread-safety.mjs <build dir> [<source>...] (only those sources when named).
// Exit status 0 when all are clean.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, statSync } from "node:fs";
import { cpus } from "node:os";
import path from "node:path";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const build = path.resolve(root, process.argv[2] ?? "build");
const only = process.argv.slice(3).map((f) => path.resolve(root, f));
const jobs = cpus().length;
const productDirs = ["app", "ssh", "remote", "platform", "local", "shell", "resources"];
const flags = "-fsyntax-only -Wthread-safety -Werror=thread-safety -Wno-unknown-warning-option";

const entries = JSON.parse(readFileSync(path.join(build, "compile_commands.json"), "utf8")).filter(
  (e) =>
    productDirs.includes(path.relative(root, e.file).split(path.sep)[0]) &&
    existsSync(path.resolve(e.directory, e.file)) &&
    (only.length === 0 || only.includes(path.resolve(e.directory, e.file))),
);
if (entries.length === 0) {
  console.error(`no product sources in ${build}/compile_commands.json`);
  process.exit(1);
}

const annotated = /platform\/(mutex|thread_annotations)\.h/;

function mtime(file) {
  try {
    return statSync(file).mtimeMs;
  } catch {
    return Infinity;
  }
}

// True when the build's dependency file proves that the source sees no annotation.
function seesNoAnnotation(entry) {
  const out = entry.command.match(/\s-o\s+(\S+)/);
  if (!out) return false;
  const depfile = path.resolve(entry.directory, `${out[1]}.d`);
  if (!existsSync(depfile)) return false;
  const deps = readFileSync(depfile, "utf8");
  if (annotated.test(deps)) return false;
  const built = mtime(depfile);
  const files = deps
    .replace(/\\\n/g, " ")
    .split(/\s+/)
    .filter((f) => f && !f.endsWith(":") && !f.startsWith("/usr/"));
  return files.every((f) => mtime(path.resolve(entry.directory, f)) <= built);
}

// The build's command with clang++ in place of its compiler and no object written.
function command(entry) {
  const rest = entry.command.replace(/^\S+/, "").replace(/\s-o\s+\S+/, "").replace(/\s-c(?=\s)/, "");
  return `clang++ ${rest} ${flags}`;
}

function check(entry) {
  return new Promise((resolve) => {
    const child = spawn("sh", ["-c", command(entry)], { cwd: entry.directory });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    child.on("close", (code) => resolve({ file: path.relative(root, entry.file), code, out }));
  });
}

const toCheck = only.length === 0 ? entries.filter((e) => !seesNoAnnotation(e)) : entries;

const started = Date.now();
let next = 0;
const failed = [];
async function worker() {
  while (next < toCheck.length) {
    const r = await check(toCheck[next++]);
    if (r.code !== 0) {
      failed.push(r.file);
      process.stdout.write(`FAIL ${r.file}\n${r.out}`);
    } else if (r.out.includes("-Wthread-safety")) {
      process.stdout.write(r.out);
    }
  }
}
await Promise.all(Array.from({ length: jobs }, worker));
const seconds = ((Date.now() - started) / 1000).toFixed(0);
console.log(
  `thread-safety: ${toCheck.length - failed.length} of ${toCheck.length} files clean ` +
    `(${entries.length - toCheck.length} see no annotation) in ${seconds} s`,
);
process.exit(failed.length === 0 ? 0 : 1);
