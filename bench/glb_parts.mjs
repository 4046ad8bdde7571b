// Prints what a binary glTF model's bytes are made of: its JSON, and the
// binary chunk by use (mesh positions, indices, instances by attribute).
//   node bench/glb_parts.mjs MODEL.glb
import { readFileSync } from 'node:fs';

const componentBytes = { 5120: 1, 5121: 1, 5122: 2, 5123: 2, 5125: 4, 5126: 4 };
const typeCount = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 };

const bytes = readFileSync(process.argv[2]);
const jsonLength = bytes.readUInt32LE(12);
const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'));
// Accessors that several nodes or primitives share are counted once.
const counted = new Set();
const sizeOf = (k) => {
  const a = json.accessors[k];
  const key = `${a.bufferView}:${a.byteOffset ?? 0}`;
  if (counted.has(key)) return 0;
  counted.add(key);
  return a.count * typeCount[a.type] * componentBytes[a.componentType];
};
const parts = new Map([['json', jsonLength]]);
const add = (what, n) => parts.set(what, (parts.get(what) ?? 0) + n);
for (const mesh of json.meshes ?? [])
  for (const p of mesh.primitives) {
    for (const [name, k] of Object.entries(p.attributes)) add(`mesh ${name}`, sizeOf(k));
    if (p.indices !== undefined) add('mesh indices', sizeOf(p.indices));
  }
let instances = 0;
for (const node of json.nodes ?? []) {
  const inst = node.extensions?.EXT_mesh_gpu_instancing;
  if (!inst) continue;
  const ks = Object.entries(inst.attributes);
  instances += json.accessors[ks[0][1]].count;
  for (const [name, k] of ks) add(`instance ${name}`, sizeOf(k));
}
const total = bytes.length;
const line = [...parts].sort((a, b) => b[1] - a[1])
  .map(([what, n]) => `${what} ${(100 * n / total).toFixed(0)}%`).join(', ');
console.log(`${total} bytes, ${json.nodes?.length ?? 0} nodes, ${instances} instances: ${line}`);
