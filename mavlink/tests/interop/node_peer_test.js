// Plays an autopilot with node-mavlink, an independent MAVLink implementation, against a node
// of this library (the node tool) on loopback UDP: heartbeats and the one capability request,
// commands with acknowledgements, a message-rate request, a parameter list with gaps and
// parameter writes whose integer bits form NaNs. A fault shared by our encoder and decoder
// cannot hide here, since every frame is encoded or decoded on the other side by node-mavlink.
// Usage: node node_peer_test.js <path of mavlink_node_interop_tool>

'use strict';

const dgram = require('dgram');
const { spawn } = require('child_process');

let mavlink;
try {
  mavlink = require('node-mavlink');
} catch (e) {
  console.error('node-mavlink is not installed in ' + __dirname + ': run scripts/setup --tests');
  process.exit(1);
}
const {
  MavLinkProtocolV1, MavLinkPacketSplitter, MavLinkPacketParser, minimal, standard, common,
} = mavlink;

const tool = process.argv[2];
if (!tool) {
  console.error('usage: node node_peer_test.js <mavlink_node_interop_tool>');
  process.exit(2);
}

const SYSID = 1;
const COMPID = 1;
const INT32 = 6;
const REAL32 = 9;
const CAPABILITIES = 0x1efn;  // without the MAVLink 2 bit, so the link stays on version 1

function floatBits(value) {
  const b = Buffer.alloc(4);
  b.writeFloatLE(value);
  return b.readUInt32LE(0);
}

// The autopilot's parameters, values as the bits that travel in param_value.
const PARAMETERS = [
  { name: 'SYS_AUTOSTART', type: INT32, bits: 4001 },
  { name: 'MC_ROLL_P', type: REAL32, bits: floatBits(6.5) },
  { name: 'NAV_DLL_ACT', type: INT32, bits: 0 },
  { name: 'MPC_XY_CRUISE_SP', type: REAL32, bits: floatBits(5) },  // 16 characters
  { name: 'COM_RC_IN_MODE', type: INT32, bits: 5 },
  { name: 'MC_PITCH_P', type: REAL32, bits: floatBits(6) },
  { name: 'COM_FLTMODE1', type: INT32, bits: 0xffffffff },  // -1: the bits are a NaN
];
const LEFT_OUT_OF_LIST = new Set([2, 4]);

// What the tool writes, and the PARAM_SET each must produce.
const WRITES = [
  { name: 'NAV_DLL_ACT', bits: 0xffffffff, type: INT32 },
  { name: 'COM_FLTMODE1', bits: 0xff800001, type: INT32 },
  { name: 'COM_RC_IN_MODE', bits: 3, type: INT32 },  // the caller said REAL32
  { name: 'MC_ROLL_P', bits: floatBits(6.5), type: REAL32 },  // the caller said INT32
  { name: 'MPC_XY_CRUISE_SP', bits: floatBits(7.25), type: REAL32 },
];

const failures = [];
let checks = 0;
function check(condition, text) {
  checks++;
  if (!condition) failures.push(text);
}

const socket = dgram.createSocket('udp4');
const protocol = new MavLinkProtocolV1(SYSID, COMPID);
let seq = 0;
let node = null;
const heartbeats = [];
const commands = [];
const indexReads = [];
const sets = [];
const outcomes = [];
let finishing = false;

function send(message, patchPayload) {
  let buffer = protocol.serialize(message, seq++ & 0xff);
  if (patchPayload) {
    // param_value carries integer bits that a JavaScript number cannot hold (NaN payloads), so
    // they are written into the payload and the checksum is computed again.
    buffer = Buffer.from(buffer);
    patchPayload(buffer.subarray(6, 6 + buffer[1]));
    const crc = mavlink.x25crc(buffer, 1, 2, message.constructor.MAGIC_NUMBER);
    buffer.writeUInt16LE(crc, buffer.length - 2);
  }
  socket.send(buffer, node.port, node.address);
}

function sendParamValue(index) {
  const parameter = PARAMETERS[index];
  const value = new common.ParamValue();
  value.paramId = parameter.name;
  value.paramValue = 0;
  value.paramType = parameter.type;
  value.paramCount = PARAMETERS.length;
  value.paramIndex = index;
  send(value, (payload) => payload.writeUInt32LE(parameter.bits >>> 0, 0));
}

function sendAck(command, result) {
  const ack = new common.CommandAck();
  ack.command = command;
  ack.result = result;
  send(ack);
}

function heartbeat(customMode) {
  const beat = new minimal.Heartbeat();
  beat.type = 2;  // quadrotor
  beat.autopilot = 12;  // PX4
  beat.customMode = customMode;
  return beat;
}

// The raw 32 bits at the start of a payload (version 1 carries it whole).
function rawValueBits(packet) {
  const bytes = Buffer.alloc(4);
  packet.payload.copy(bytes, 0, 0, Math.min(4, packet.payload.length));
  return bytes.readUInt32LE(0);
}

function handle(packet) {
  const id = packet.header.msgid;
  const data = (clazz) => packet.protocol.data(packet.payload, clazz);
  if (id === minimal.Heartbeat.MSG_ID) {
    heartbeats.push({ at: Date.now(), header: packet.header, data: data(minimal.Heartbeat) });
    if (heartbeats.length === 1) send(heartbeat(0));
    // Repeated with every heartbeat, since the tool may look away between two waits.
    if (finishing) send(heartbeat(1));
    maybeFinish();
  } else if (id === common.CommandLong.MSG_ID) {
    const c = data(common.CommandLong);
    commands.push({ header: packet.header, data: c });
    if (c.command === 400) sendAck(400, 0);
    if (c.command === 22) sendAck(22, 2);  // denied
    if (c.command === 21) {
      sendAck(400, 4);  // a failure for another command comes first
      sendAck(21, 0);
    }
    if (c.command === 520) {
      const version = new standard.AutopilotVersion();
      version.capabilities = CAPABILITIES;
      version.uid = 0n;
      version.flightCustomVersion = Array(8).fill(0);
      version.middlewareCustomVersion = Array(8).fill(0);
      version.osCustomVersion = Array(8).fill(0);
      version.uid2 = Array(18).fill(0);
      version.flightSwVersion = 0x010c0300;
      send(version);
    }
  } else if (id === common.ParamRequestList.MSG_ID) {
    PARAMETERS.forEach((_, i) => {
      if (!LEFT_OUT_OF_LIST.has(i)) sendParamValue(i);
    });
  } else if (id === common.ParamRequestRead.MSG_ID) {
    const r = data(common.ParamRequestRead);
    if (r.paramIndex >= 0) {
      indexReads.push(r.paramIndex);
      if (r.paramIndex < PARAMETERS.length) sendParamValue(r.paramIndex);
    } else {
      const i = PARAMETERS.findIndex((p) => p.name === r.paramId);
      if (i >= 0) sendParamValue(i);
    }
  } else if (id === common.ParamSet.MSG_ID) {
    const s = data(common.ParamSet);
    const bits = rawValueBits(packet);
    sets.push({ header: packet.header, data: s, bits });
    const i = PARAMETERS.findIndex((p) => p.name === s.paramId);
    if (i >= 0) {
      PARAMETERS[i].bits = bits;
      PARAMETERS[i].type = s.paramType;
      sendParamValue(i);
    }
  }
}

// The tool finishes once it has reported everything and three heartbeats came.
function maybeFinish() {
  const done = outcomes.some((o) => o.step === 'done');
  if (done && heartbeats.length >= 3 && !finishing) {
    finishing = true;
    send(heartbeat(1));
  }
}

function verify(code) {
  check(code === 0, `the node tool ended with ${code}`);
  const step = (name) => outcomes.filter((o) => o.step === name);

  // Heartbeats: a ground station's, once per second, with the node's ids.
  check(heartbeats.length >= 3, `${heartbeats.length} heartbeats`);
  // A second loop or a short period would fit more heartbeats into the span; load only
  // stretches it.
  const span = heartbeats.length > 1 ? heartbeats[heartbeats.length - 1].at - heartbeats[0].at : 0;
  const periods = heartbeats.length - 1;
  check(span >= periods * 800 && span <= periods * 1000 + 3000,
    `${heartbeats.length} heartbeats in ${span} ms`);
  for (const h of heartbeats) {
    check(h.header.sysid === 42 && h.header.compid === 190, 'heartbeat ids');
    const d = h.data;
    check(d.type === 6 && d.autopilot === 0 && d.baseMode === 0 && d.customMode === 0 &&
      d.systemStatus === 0 && d.mavlinkVersion === 3, 'heartbeat fields ' + JSON.stringify(d));
  }
  const [hb] = step('heartbeat');
  check(hb && hb.ok && hb.autopilot === 12 && hb.target_system === SYSID &&
    hb.target_component === COMPID, 'heartbeat outcome ' + JSON.stringify(hb));

  // One capability request in the node's life, whatever the heartbeats.
  const capabilityRequests = commands.filter((c) => c.data.command === 520);
  check(capabilityRequests.length === 1, `${capabilityRequests.length} capability requests`);
  if (capabilityRequests.length > 0) {
    check(capabilityRequests[0].data._param1 === 1, 'capability request param1');
  }
  const [caps] = step('capabilities');
  check(caps && caps.known && caps.capabilities === CAPABILITIES.toString() &&
    caps.flight_sw_version === 0x010c0300, 'capabilities outcome ' + JSON.stringify(caps));

  // Every command carries confirmation 1, our ids and the autopilot's as target.
  for (const c of commands) {
    check(c.data.confirmation === 1 && c.data.targetSystem === SYSID &&
      c.data.targetComponent === COMPID && c.header.sysid === 42 && c.header.compid === 190,
    'command ' + c.data.command + ' addressing');
  }
  const expected = [
    { command: 400, answered: true, accepted: true },
    { command: 22, answered: true, accepted: false },
    { command: 21, answered: true, accepted: true },
    { command: 179, answered: false, accepted: false },
  ];
  const got = step('command').map(({ command, answered, accepted }) => ({ command, answered, accepted }));
  check(JSON.stringify(got) === JSON.stringify(expected), 'command outcomes ' + JSON.stringify(got));
  const arm = commands.find((c) => c.data.command === 400);
  check(arm && arm.data._param1 === 1, 'arm param1');
  const takeoff = commands.find((c) => c.data.command === 22);
  check(takeoff && takeoff.data._param7 === 12.5, 'takeoff altitude in param7');

  const rate = commands.find((c) => c.data.command === 511);
  check(rate && rate.data._param1 === 30 && rate.data._param2 === 20000 && rate.data._param3 === 0,
    'message interval ' + JSON.stringify(rate && rate.data));

  // The list: each missing index read once; complete, sorted by name, integers decoded.
  check(JSON.stringify(indexReads) === JSON.stringify([2, 4]), 'index reads ' + JSON.stringify(indexReads));
  const [list] = step('list');
  const names = list ? list.parameters.map((p) => p.name) : [];
  const sorted = ['COM_FLTMODE1', 'COM_RC_IN_MODE', 'MC_PITCH_P', 'MC_ROLL_P', 'MPC_XY_CRUISE_SP',
    'NAV_DLL_ACT', 'SYS_AUTOSTART'];
  check(JSON.stringify(names) === JSON.stringify(sorted), 'list names ' + JSON.stringify(names));
  const byName = new Map((list ? list.parameters : []).map((p) => [p.name, p]));
  const want = { SYS_AUTOSTART: 4001, COM_RC_IN_MODE: 5, COM_FLTMODE1: -1, NAV_DLL_ACT: 0,
    MC_ROLL_P: 6.5, MPC_XY_CRUISE_SP: 5, MC_PITCH_P: 6 };
  for (const [name, value] of Object.entries(want)) {
    const p = byName.get(name);
    check(p && p.value === value, `${name} listed as ${JSON.stringify(p)}, want ${value}`);
  }

  const [long] = step('long_name');
  check(long && long.error ===
    "Error: parameter name 'MPC_XY_CRUISE_SP1' is too long, must be <= 16 chars",
  'long name outcome ' + JSON.stringify(long));

  // Writes: the autopilot's type decides the bits; echoes of the same bits confirm.
  check(sets.length === WRITES.length, `${sets.length} PARAM_SETs for ${WRITES.length} writes`);
  WRITES.forEach((w, i) => {
    const s = sets[i];
    check(s && s.data.paramId === w.name && (s.bits >>> 0) === (w.bits >>> 0) &&
      s.data.paramType === w.type && s.data.targetSystem === SYSID,
    `PARAM_SET ${i} ${JSON.stringify(s && { id: s.data.paramId, bits: s.bits, type: s.data.paramType })}, want ${JSON.stringify(w)}`);
  });
  const writes = step('write');
  check(writes.length === WRITES.length && writes.every((o) => o.answered && o.confirmed),
    'write outcomes ' + JSON.stringify(writes));

  if (failures.length > 0) console.log(failures.join('\n'));
  console.log(`node peer: ${checks - failures.length} passed, ${failures.length} failed`);
  process.exit(failures.length > 0 ? 1 : 0);
}

const splitter = new MavLinkPacketSplitter();
const parser = new MavLinkPacketParser();
splitter.pipe(parser);
parser.on('data', handle);

socket.on('message', (message, rinfo) => {
  node = node || { address: rinfo.address, port: rinfo.port };
  splitter.write(message);
});

socket.bind(0, '127.0.0.1', () => {
  const child = spawn(tool, [String(socket.address().port)], { stdio: ['ignore', 'pipe', 'inherit'] });
  let text = '';
  child.stdout.on('data', (chunk) => {
    text += chunk.toString();
    let at;
    while ((at = text.indexOf('\n')) >= 0) {
      const line = text.slice(0, at);
      text = text.slice(at + 1);
      const marked = line.indexOf('@@');
      if (marked >= 0) {
        outcomes.push(JSON.parse(line.slice(marked + 2)));
        maybeFinish();
      }
    }
  });
  const timer = setTimeout(() => {
    child.kill();
    check(false, 'the node tool did not finish within 60 s');
  }, 60000);
  child.on('exit', (code) => {
    clearTimeout(timer);
    socket.close();
    verify(code);
  });
});
