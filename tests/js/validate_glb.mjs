// Validates binary glTF files with the Khronos validator.
//   node validate_glb.mjs FILE...
// Prints one line per file: its name, the numbers of errors, warnings,
// infos and hints, then every message that is an error or a warning (and
// every info with -v). Exits with 1 when any file has an error or a
// warning, 2 when it could not run.
import validator from 'gltf-validator';
import { readFileSync } from 'node:fs';

const args = process.argv.slice(2);
const verbose = args[0] === '-v';
const files = verbose ? args.slice(1) : args;
let bad = false;
try {
  for (const file of files) {
    const report = await validator.validateBytes(new Uint8Array(readFileSync(file)), {
      uri: file,
      maxIssues: 0,
      format: 'glb',
    });
    const n = report.issues;
    console.log(`${file}: ${n.numErrors} errors, ${n.numWarnings} warnings, ${n.numInfos} infos, ${n.numHints} hints`);
    for (const m of n.messages) {
      if (m.severity <= 1 || verbose) console.log(`  [${m.severity}] ${m.code} ${m.pointer ?? ''} ${m.message}`);
    }
    if (n.numErrors || n.numWarnings) bad = true;
  }
} catch (e) {
  console.log(`validator failed: ${e}`);
  process.exit(2);
}
process.exit(bad ? 1 : 0);
