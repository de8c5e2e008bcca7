// Plays a PX4 autopilot with node-mavlink, an independent MAVLink implementation, against a
// vehicle of this library (the vehicle tool) on loopback UDP: telemetry that builds the
// vehicle's state, acknowledged flight commands, and the offboard sequence with every setpoint
// form, decoded here field by field so that a fault shared by our encoder and decoder (a type
// mask or a quaternion in the wrong bytes) cannot hide; a heartbeat in a mode nobody asked for
// then ends offboard control.
// Usage: node vehicle_peer_test.js <path of mavlink_vehicle_interop_tool>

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
const { MavLinkProtocolV1, MavLinkPacketSplitter, MavLinkPacketParser, minimal, common } = mavlink;

const tool = process.argv[2];
if (!tool) {
  console.error('usage: node vehicle_peer_test.js <mavlink_vehicle_interop_tool>');
  process.exit(2);
}

const SYSID = 1;
const COMPID = 1;
const ARMED = 128;
const POSCTL = 3 << 16;

const failures = [];
let checks = 0;
function check(condition, text) {
  checks++;
  if (!condition) failures.push(text);
}

const socket = dgram.createSocket('udp4');
const protocol = new MavLinkProtocolV1(SYSID, COMPID);
let seq = 0;
let vehicle = null;
const commands = [];
const setpoints = [];  // SET_* messages and DO_SET_MODE commands, in the order they came
const outcomes = [];

function send(message) {
  socket.send(protocol.serialize(message, seq++ & 0xff), vehicle.port, vehicle.address);
}

function heartbeat(customMode) {
  const beat = new minimal.Heartbeat();
  beat.type = 2;
  beat.autopilot = 12;  // PX4
  beat.baseMode = ARMED;
  beat.customMode = customMode;
  beat.systemStatus = 4;
  beat.mavlinkVersion = 3;
  return beat;
}

function telemetry() {
  send(heartbeat(0));
  const home = new common.HomePosition();
  Object.assign(home, { latitude: 473977418, longitude: 85455939, altitude: 100000, x: 0, y: 0,
    z: 0, q: [1, 0, 0, 0], approachX: 0, approachY: 0, approachZ: 0, timeUsec: 0n });
  send(home);
  const local = new common.LocalPositionNed();
  Object.assign(local, { timeBootMs: 1000, x: 0, y: 0, z: -1, vx: 0, vy: 0, vz: 0 });
  send(local);
  const attitude = new common.Attitude();
  Object.assign(attitude, { timeBootMs: 1001, roll: 0.25, pitch: 0, yaw: 0, rollspeed: 0,
    pitchspeed: 0, yawspeed: -0.5 });
  send(attitude);
}

function sendAck(command, result) {
  const ack = new common.CommandAck();
  ack.command = command;
  ack.result = result;
  send(ack);
}

const ACKS = { 400: 0, 22: 0, 21: 4, 20: 0 };

function handle(packet) {
  const id = packet.header.msgid;
  const data = (clazz) => packet.protocol.data(packet.payload, clazz);
  const at = Date.now();
  if (id === minimal.Heartbeat.MSG_ID) {
    if (!vehicle.greeted) {
      vehicle.greeted = true;
      telemetry();
    }
  } else if (id === common.CommandLong.MSG_ID) {
    const c = data(common.CommandLong);
    commands.push(c);
    if (c.command === 176) setpoints.push({ id, header: packet.header, data: c, at });
    if (ACKS[c.command] !== undefined) sendAck(c.command, ACKS[c.command]);
  } else if (id === common.SetPositionTargetLocalNed.MSG_ID) {
    setpoints.push({ id, header: packet.header, data: data(common.SetPositionTargetLocalNed), at });
  } else if (id === common.SetPositionTargetGlobalInt.MSG_ID) {
    setpoints.push({ id, header: packet.header, data: data(common.SetPositionTargetGlobalInt), at });
  } else if (id === common.SetAttitudeTarget.MSG_ID) {
    setpoints.push({ id, header: packet.header, data: data(common.SetAttitudeTarget), at });
  }
}

// Single-precision arithmetic step by step, as the vehicle computes the rates.
const f = Math.fround;
function radians(degrees) {
  return f(f(f(degrees) * f(3.1415927)) / 180);
}

// The Z-Y-X rotation as a product of three axis rotations, in double precision.
function zyx(rollDeg, pitchDeg, yawDeg) {
  const k = Math.PI / 360;
  const mul = (a, b) => [
    a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
    a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
    a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
    a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0],
  ];
  const r = [Math.cos(rollDeg * k), Math.sin(rollDeg * k), 0, 0];
  const p = [Math.cos(pitchDeg * k), 0, Math.sin(pitchDeg * k), 0];
  const y = [Math.cos(yawDeg * k), 0, 0, Math.sin(yawDeg * k)];
  return mul(mul(y, p), r);
}

function local(mask, fields) {
  return { id: common.SetPositionTargetLocalNed.MSG_ID, exact: Object.assign({
    typeMask: mask, coordinateFrame: 1, x: 0, y: 0, z: 0, vx: 0, vy: 0, vz: 0, afx: 0, afy: 0,
    afz: 0, yaw: 0, yawRate: 0 }, fields) };
}

const HOLD = local(19911, {});
const EXPECTED = [
  HOLD, HOLD, HOLD,
  // Own flag 1 with the armed bit the heartbeats reported.
  { id: common.CommandLong.MSG_ID,
    exact: { command: 176, _param1: 129, _param2: 6, _param3: 0, _param4: 0 } },
  local(2503, { vx: 1, vy: 2, vz: 3, yaw: 1.5 }),
  local(1479, { vx: 1, vy: 2, vz: 3, yawRate: 1.5 }),
  local(2499, { z: -5, vx: 1, vy: 2, yaw: 0.5 }),
  local(1475, { z: -5, vx: 1, vy: 2, yawRate: 0.5 }),
  local(2552, { x: 4, y: 5, z: -6, yaw: -1 }),
  local(1528, { x: 4, y: 5, z: -6, yawRate: -1 }),
  { id: common.SetPositionTargetGlobalInt.MSG_ID,
    exact: { typeMask: 2552, coordinateFrame: 5, latInt: 999, lonInt: -85000000, alt: 488.5,
      vx: 0, vy: 0, vz: 0, yaw: 0.25, yawRate: 0 } },
  { id: common.SetAttitudeTarget.MSG_ID,
    exact: { typeMask: 5, q: [1, 0, 0, 0], bodyRollRate: 0, bodyPitchRate: radians(10),
      bodyYawRate: 0, thrust: 1 } },
  { id: common.SetAttitudeTarget.MSG_ID,
    exact: { typeMask: 2, thrust: 0.5, bodyPitchRate: 0 },
    near: { q: zyx(20, 30, 40), bodyRollRate: 5 * Math.PI / 180, bodyYawRate: -5 * Math.PI / 180 } },
];

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

function verify(code) {
  check(code === 0, `the vehicle tool ended with ${code}`);
  const step = (name) => outcomes.filter((o) => o.step === name);

  const [state] = step('state');
  check(state && state.known && state.armed && state.base_mode === ARMED &&
    state.home_altitude === 100 && Math.abs(state.home_latitude - 47.3977418) < 1e-5 &&
    state.local_z === -1 && state.roll === 0.25 && state.yaw_rate === -0.5 &&
    state.last_received_id === 30, 'state ' + JSON.stringify(state));

  const got = step('command').map(({ name, answered, accepted }) => ({ name, answered, accepted }));
  check(same(got, [
    { name: 'arm', answered: true, accepted: true },
    { name: 'takeoff', answered: true, accepted: true },
    { name: 'land', answered: true, accepted: false },
    { name: 'return', answered: true, accepted: true },
  ]), 'command outcomes ' + JSON.stringify(got));
  const params = (number) => {
    const c = commands.find((x) => x.command === number);
    return c && [c._param1, c._param2, c._param3, c._param4, c._param5, c._param6, c._param7];
  };
  check(same(params(400), [1, 0, 0, 0, 0, 0, 0]), 'arm ' + JSON.stringify(params(400)));
  // The climb from the local height -1 to -11 above a home at 100 m; no position.
  const takeoff = params(22);
  check(takeoff && takeoff[0] === 0.5 && takeoff[3] === 1.25 && takeoff[4] === Infinity &&
    takeoff[5] === Infinity && takeoff[6] === 110, 'takeoff ' + String(takeoff));
  check(same(params(21), [0, 0, 0, 1.5, 47.5, 8.5, 400]), 'land ' + JSON.stringify(params(21)));
  check(same(params(20), [0, 0, 0, 0, 0, 0, 0]), 'return ' + JSON.stringify(params(20)));

  check(setpoints.length === EXPECTED.length,
    `${setpoints.length} setpoints and mode requests, want ${EXPECTED.length}`);
  EXPECTED.forEach((want, i) => {
    const s = setpoints[i];
    if (!s) return;
    const d = s.data;
    check(s.id === want.id, `frame ${i} has id ${s.id}, want ${want.id}`);
    for (const [key, value] of Object.entries(want.exact)) {
      check(same(d[key], value), `frame ${i} ${key} ${JSON.stringify(d[key])}, want ${JSON.stringify(value)}`);
    }
    for (const [key, value] of Object.entries(want.near || {})) {
      const values = [].concat(d[key]);
      const wanted = [].concat(value);
      check(values.length === wanted.length && values.every((v, j) => Math.abs(v - wanted[j]) < 1e-6),
        `frame ${i} ${key} ${JSON.stringify(d[key])}, want near ${JSON.stringify(value)}`);
    }
    check(s.header.sysid === 42 && s.header.compid === 190, `frame ${i} sender`);
    check(d.targetSystem === SYSID && d.targetComponent === COMPID, `frame ${i} target`);
    if (s.id !== common.CommandLong.MSG_ID) {
      // Wall-clock milliseconds modulo 2^32, not the time since boot.
      const lag = ((s.at >>> 0) - d.timeBootMs) >>> 0;
      check(lag < 10000, `frame ${i} time_boot_ms ${d.timeBootMs} against ${s.at >>> 0}`);
    }
  });

  const [ended] = step('ended');
  check(ended && ended.ended && !ended.offboard &&
    ended.refusal === 'You must call requestControl first.', 'ended ' + JSON.stringify(ended));

  if (failures.length > 0) console.log(failures.join('\n'));
  console.log(`vehicle peer: ${checks - failures.length} passed, ${failures.length} failed`);
  process.exit(failures.length > 0 ? 1 : 0);
}

const splitter = new MavLinkPacketSplitter();
const parser = new MavLinkPacketParser();
splitter.pipe(parser);
parser.on('data', handle);

socket.on('message', (message, rinfo) => {
  vehicle = vehicle || { address: rinfo.address, port: rinfo.port, greeted: false };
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
        const outcome = JSON.parse(line.slice(marked + 2));
        outcomes.push(outcome);
        // Every setpoint is out: PX4 reports a mode nobody asked for.
        if (outcome.step === 'setpoints') send(heartbeat(POSCTL));
      }
    }
  });
  const timer = setTimeout(() => {
    child.kill();
    check(false, 'the vehicle tool did not finish within 60 s');
  }, 60000);
  child.on('exit', (code) => {
    clearTimeout(timer);
    // Frames still in flight are handled before the verdict.
    setTimeout(() => {
      socket.close();
      verify(code);
    }, 200);
  });
});
