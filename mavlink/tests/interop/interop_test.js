// Cross-checks this library's MAVLink frames against node-mavlink, an independent
// implementation: it decodes frames we encode and we decode frames it encodes (version 1,
// version 2 and signed version 2), for every message whose definition both sides share.
// Usage: node interop_test.js <path of mavlink_interop_tool>

'use strict';

const { spawnSync } = require('child_process');
const { Readable } = require('stream');

let mavlink;
try {
  mavlink = require('node-mavlink');
} catch (e) {
  console.error('node-mavlink is not installed in ' + __dirname + ': run scripts/setup --tests');
  process.exit(1);
}
const {
  MavLinkProtocolV1, MavLinkProtocolV2, MavLinkPacketSplitter, MavLinkPacketParser,
  MavLinkPacketSignature, minimal, standard, common,
} = mavlink;

const tool = process.argv[2];
if (!tool) {
  console.error('usage: node interop_test.js <mavlink_interop_tool>');
  process.exit(2);
}

// Messages whose definitions differ between the two sides (node-mavlink follows a newer
// revision of the message set): "absent" where it lacks the id, else its CRC_EXTRA and
// base-full lengths, then ours. They are not compared; the check fails when this list goes
// stale, so a change on either side is noticed.
const DIFFERENT_DEFINITIONS = {
  1: 'crc 124/124, lengths 31-43/31-31',
  8: 'absent',
  19: 'absent',
  42: 'crc 28/28, lengths 2-18/2-2',
  44: 'crc 221/221, lengths 4-9/4-5',
  47: 'crc 153/153, lengths 3-8/3-4',
  52: 'absent',
  69: 'crc 243/243, lengths 11-30/11-11',
  80: 'absent',
  82: 'crc 49/49, lengths 39-51/39-39',
  107: 'crc 108/108, lengths 64-65/64-64',
  108: 'crc 32/32, lengths 84-92/84-84',
  111: 'crc 34/34, lengths 16-18/16-16',
  113: 'crc 124/124, lengths 36-39/36-37',
  124: 'crc 87/87, lengths 35-57/35-37',
  126: 'crc 220/220, lengths 79-81/79-79',
  147: 'crc 154/154, lengths 36-54/36-49',
  259: 'crc 92/92, lengths 235-237/235-235',
  260: 'crc 146/146, lengths 5-14/5-13',
  261: 'crc 179/179, lengths 27-61/27-27',
  262: 'crc 12/12, lengths 18-23/18-22',
  264: 'crc 49/49, lengths 28-32/28-28',
  269: 'crc 109/109, lengths 213-215/213-213',
  270: 'crc 59/59, lengths 19-20/19-19',
  271: 'crc 22/22, lengths 52-53/52-52',
  275: 'crc 126/126, lengths 31-32/31-31',
  276: 'crc 18/18, lengths 49-50/49-49',
  280: 'crc 70/166, lengths 33-33/33-33',
  281: 'crc 48/0, lengths 13-13/9-9',
  283: 'crc 74/247, lengths 144-145/98-98',
  285: 'crc 137/137, lengths 40-49/40-40',
  286: 'crc 210/210, lengths 53-57/53-53',
  287: 'crc 1/74, lengths 23-23/23-23',
  290: 'absent',
  291: 'absent',
  300: 'absent',
  320: 'crc 243/243, lengths 20-20/20-21',
  321: 'crc 88/88, lengths 2-2/2-3',
  325: 'absent',
  326: 'absent',
  327: 'absent',
  328: 'absent',
  329: 'absent',
  331: 'crc 91/91, lengths 230-233/230-232',
  370: 'crc 75/98, lengths 87-109/73-73',
  371: 'crc 10/161, lengths 26-26/50-50',
  380: 'absent',
  390: 'absent',
  395: 'crc 0/163, lengths 212-212/156-156',
  12902: 'crc 140/49, lengths 53-53/53-53',
  12904: 'crc 77/203, lengths 54-54/46-46',
  12915: 'crc 94/62, lengths 249-249/254-254',
};

const REGISTRY = { ...minimal.REGISTRY, ...standard.REGISTRY, ...common.REGISTRY };

function runTool(requests) {
  const input = requests.map((r) => JSON.stringify(r)).join('\n') + '\n';
  const result = spawnSync(tool, [], { input, maxBuffer: 1 << 28, encoding: 'utf8' });
  if (result.status !== 0) {
    throw new Error('interop tool failed: ' + result.stderr);
  }
  const replies = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
  replies.forEach((reply, i) => {
    if (reply.error) {
      throw new Error('interop tool: ' + reply.error + ' for ' + JSON.stringify(requests[i]));
    }
  });
  return replies;
}

// Deterministic values (xorshift32) so a failure can be reproduced.
let seed = 0x2545f491;
function random() {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed;
}

const INTEGER_RANGES = {
  int8_t: [-128, 255], uint8_t: [0, 256], int16_t: [-32768, 65536], uint16_t: [0, 65536],
  int32_t: [-2147483648, 4294967296], uint32_t: [0, 4294967296],
};

function randomElement(type) {
  if (type in INTEGER_RANGES) {
    const [low, span] = INTEGER_RANGES[type];
    return low + ((random() * 65536 + (random() & 0xffff)) % span);
  }
  if (type === 'float') return Math.fround(((random() % 2000000) - 1000000) / 1024);
  if (type === 'double') return ((random() % 2000000) - 1000000) / 1024;
  if (type === 'uint64_t') return (BigInt(random()) << 32n) | BigInt(random());
  if (type === 'int64_t') return BigInt.asIntN(64, (BigInt(random()) << 32n) | BigInt(random()));
  throw new Error('unknown type ' + type);
}

function randomValue(field) {
  const base = field.type.replace('[]', '').replace('uint8_t_mavlink_version', 'uint8_t');
  if (base === 'char') {
    let text = '';
    const n = 1 + (random() % field.length);
    for (let i = 0; i < n; i++) text += String.fromCharCode(97 + (random() % 26));
    return text;
  }
  if (field.length > 0) {
    return Array.from({ length: field.length }, () => randomElement(base));
  }
  return randomElement(base);
}

function zeroValue(field) {
  const base = field.type.replace('[]', '');
  if (base === 'char') return '';
  const zero = base.endsWith('64_t') ? 0n : 0;
  return field.length > 0 ? Array(field.length).fill(zero) : zero;
}

// Values as the tool's JSON carries them.
function toWire(value) {
  if (typeof value === 'bigint') return value.toString();
  if (Array.isArray(value)) return value.map(toWire);
  return value;
}

function sameValue(a, b) {
  return JSON.stringify(toWire(a)) === JSON.stringify(toWire(b));
}

function payloadOf(buffer) {
  const v2 = buffer[0] === 0xfd;
  const start = v2 ? 10 : 6;
  return buffer.subarray(start, start + buffer[1]);
}

async function nodeDecode(buffers) {
  const packets = [];
  const crcErrors = [];
  const splitter = new MavLinkPacketSplitter({}, { onCrcError: (b) => crcErrors.push(b) });
  const parser = new MavLinkPacketParser();
  const done = new Promise((resolve, reject) => {
    parser.on('data', (p) => packets.push(p));
    parser.on('end', resolve);
    parser.on('error', reject);
  });
  Readable.from(buffers.map((b) => Buffer.from(b))).pipe(splitter).pipe(parser);
  await done;
  return { packets, crcErrors };
}

const failures = [];
let checks = 0;
function check(condition, text) {
  checks++;
  if (!condition) failures.push(text);
}

async function main() {
  const [description] = runTool([{ op: 'describe' }]);
  const ours = new Map(description.table.map(([id, crc, min, max]) => [id, { crc, min, max }]));
  const classes = new Map(description.classes.map((c) => [c.id, c]));

  // Which definitions agree: same CRC_EXTRA, base length and full length.
  const same = [];
  const different = {};
  for (const [id, entry] of ours) {
    const clazz = REGISTRY[id];
    if (!clazz) {
      different[id] = 'absent';
      continue;
    }
    const base = clazz.FIELDS.filter((f) => !f.extension)
      .reduce((n, f) => n + (f.length || 1) * f.size, 0);
    if (clazz.MAGIC_NUMBER !== entry.crc || clazz.PAYLOAD_LENGTH !== entry.max ||
        base !== entry.min) {
      different[id] = `crc ${clazz.MAGIC_NUMBER}/${entry.crc}, ` +
        `lengths ${base}-${clazz.PAYLOAD_LENGTH}/${entry.min}-${entry.max}`;
      continue;
    }
    same.push(id);
  }
  const listed = Object.keys(DIFFERENT_DEFINITIONS).map(Number).sort((a, b) => a - b);
  const found = Object.keys(different).map(Number).sort((a, b) => a - b);
  check(JSON.stringify(listed) === JSON.stringify(found),
    'definitions that differ have changed: ' + JSON.stringify(different));

  const key = MavLinkPacketSignature.key('interop test key');
  const requests = [];
  const cases = [];
  for (const id of same) {
    const clazz = REGISTRY[id];
    const message = new clazz();
    const values = {};
    for (const field of clazz.FIELDS) {
      values[field.source] = randomValue(field);
      message[field.name] = values[field.source];
    }
    const seq = random() & 0xff;
    const sysid = 1 + (random() % 254);
    const compid = random() & 0xff;
    const versions = id < 256 ? [1, 2] : [2];
    const theirs = {};
    for (const v of versions) {
      const protocol = v === 1 ? new MavLinkProtocolV1(sysid, compid)
        : new MavLinkProtocolV2(sysid, compid);
      theirs[v] = protocol.serialize(message, seq);
    }
    cases.push({ id, clazz, values, seq, sysid, compid, theirs, versions });
  }

  // Signed version 2: sign() leaves the flag to the caller, and the flag is covered by the
  // checksum, so set it and recompute the checksum before signing.
  for (const c of cases) {
    const unsigned = Buffer.from(c.theirs[2]);
    unsigned[2] |= 1;
    const crc = mavlink.x25crc(unsigned, 1, 2, c.clazz.MAGIC_NUMBER);
    unsigned.writeUInt16LE(crc, unsigned.length - 2);
    c.theirs.signed = new MavLinkProtocolV2(c.sysid, c.compid).sign(
      unsigned, 7, key, Date.UTC(2021, 1, 2));
  }

  // Ours decodes theirs.
  for (const c of cases) {
    for (const kind of [...c.versions, 'signed']) {
      requests.push({ op: 'decode', hex: c.theirs[kind].toString('hex') });
    }
  }
  // Ours encodes, theirs decodes.
  for (const c of cases) {
    for (const v of c.versions) {
      const common = { id: c.id, version: v, seq: c.seq, sysid: c.sysid, compid: c.compid };
      if (classes.has(c.id)) {
        const fields = {};
        for (const [name, value] of Object.entries(c.values)) fields[name] = toWire(value);
        requests.push({ op: 'encode', ...common, fields });
      } else {
        requests.push({ op: 'encode_raw', ...common, payload: payloadOf(c.theirs[2]).toString('hex') });
      }
    }
  }
  const replies = runTool(requests);
  let r = 0;

  let decoded = 0;
  for (const c of cases) {
    for (const kind of [...c.versions, 'signed']) {
      const reply = replies[r++];
      const where = `id ${c.id} ${c.clazz.MSG_NAME} (${kind}) decoded by us`;
      if (reply.frames.length !== 1 || reply.outcomes.length !== 1) {
        check(false, `${where}: outcomes ${JSON.stringify(reply.outcomes)}`);
        continue;
      }
      const frame = reply.frames[0];
      check(frame.msgid === c.id && frame.seq === c.seq && frame.sysid === c.sysid &&
            frame.compid === c.compid, `${where}: header ${JSON.stringify(frame)}`);
      if (kind === 'signed') {
        const original = c.theirs.signed;
        check(frame.signature === original.subarray(original.length - 13).toString('hex'),
          `${where}: signature block`);
        const again = Buffer.from(frame.bytes, 'hex');
        check(again.equals(original), `${where}: re-serialised bytes differ`);
        check(new MavLinkPacketSignature(again).matches(key), `${where}: signature no longer matches`);
      }
      if (frame.fields) {
        for (const field of c.clazz.FIELDS) {
          const got = frame.fields[field.source];
          check(sameValue(got, c.values[field.source]),
            `${where}: ${field.source} is ${JSON.stringify(got)}, sent ${JSON.stringify(toWire(c.values[field.source]))}`);
        }
      } else {
        check(frame.payload === payloadOf(c.theirs[2]).toString('hex'), `${where}: payload`);
      }
      decoded++;
    }
  }

  const ourFrames = [];
  for (const c of cases) {
    for (const v of c.versions) {
      ourFrames.push({ c, v, bytes: Buffer.from(replies[r++].hex, 'hex') });
    }
  }
  const { packets, crcErrors } = await nodeDecode(ourFrames.map((f) => f.bytes));
  check(crcErrors.length === 0, `${crcErrors.length} of our frames failed their checksum`);
  check(packets.length === ourFrames.length,
    `node-mavlink read ${packets.length} of our ${ourFrames.length} frames`);
  let encoded = 0;
  packets.forEach((packet, i) => {
    const { c, v } = ourFrames[i];
    const where = `id ${c.id} ${c.clazz.MSG_NAME} (v${v}) encoded by us`;
    const h = packet.header;
    check(h.msgid === c.id && h.seq === c.seq && h.sysid === c.sysid && h.compid === c.compid,
      `${where}: header`);
    const data = packet.protocol.data(packet.payload, c.clazz);
    for (const field of c.clazz.FIELDS) {
      // Version 1 carries a message's base fields only.
      const want = v === 1 && field.extension ? zeroValue(field) : c.values[field.source];
      check(sameValue(data[field.name], want),
        `${where}: ${field.source} is ${JSON.stringify(toWire(data[field.name]))}, sent ${JSON.stringify(toWire(want))}`);
    }
    encoded++;
  });

  console.log(`interop: ${same.length} messages compared, ${decoded} frames decoded by us, ` +
    `${encoded} frames decoded by node-mavlink`);
  console.log('interop: not compared (definitions differ): ' +
    Object.entries(different).map(([id, why]) => `${id} (${why})`).join('; '));
  if (failures.length > 0) {
    console.log(failures.slice(0, 50).join('\n'));
  }
  console.log(`${checks - failures.length} passed, ${failures.length} failed`);
  process.exit(failures.length > 0 ? 1 : 0);
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
