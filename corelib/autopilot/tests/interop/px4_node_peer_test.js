// The PX4 connector over loopback UDP against PX4 played with node-mavlink (px4_node_peer.js):
// lock-step with an echoing peer, the wait for a peer that falls silent and its end, peers that
// never enable it, a simulation pause that actuator messages do not lift, a peer that restarts, and
// the contents of HIL_SENSOR, HIL_GPS, DISTANCE_SENSOR and SYSTEM_TIME against the sensor
// outputs the tool read. Each scenario runs a fresh tool (px4_peer_tool.cc).
// Usage: node px4_node_peer_test.js <path of px4_peer_tool>

'use strict';

const { spawn } = require('child_process');
const { Px4Peer } = require('./px4_node_peer');

const tool = process.argv[2];
if (!tool) {
  console.error('usage: node px4_node_peer_test.js <px4_peer_tool>');
  process.exit(2);
}

const STEP_US = 3000;
const ENABLING = 'Enabling lockstep mode';
const TIMEOUT = 'timeout on HilActuatorControlsMessage, resetting lock step mode';
// Bounds on waits in wall time, generous for a sanitizer build on a loaded machine.
const WAIT_MS = 120000;

const failures = [];
let checks = 0;
function check(condition, text) {
  checks++;
  if (!condition) failures.push(text);
  return condition;
}

// The tool, driven one command at a time.
class Tool {
  constructor(port) {
    this.child = spawn(tool, [String(port)], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];
    let text = '';
    this.child.stdout.on('data', (chunk) => {
      text += chunk.toString();
      let at;
      while ((at = text.indexOf('\n')) >= 0) {
        const line = text.slice(0, at);
        text = text.slice(at + 1);
        const marked = line.indexOf('@@');
        if (marked >= 0) this.waiting.shift()(JSON.parse(line.slice(marked + 2)));
      }
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  ask(command) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(command + '\n');
    });
  }

  async end() {
    this.child.stdin.end();
    return this.exited;
  }
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `done` (which may be async) until it holds; false after the wall-time bound.
async function until(done, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  while (!(await done())) {
    if (Date.now() > deadline) return false;
    await pause(5);
  }
  return true;
}

const count = (lines, text) => lines.filter((l) => l === text).length;

async function waitForStatus(t, text, times = 1) {
  return until(async () => count((await t.ask('status')).lines, text) >= times);
}

const sensorTimes = (peer) => peer.frames.sensors.map((f) => Number(f.data.timeUsec));

// Gaps between consecutive sensor times from index `from` on.
function gapsFrom(times, from) {
  const gaps = [];
  for (let i = Math.max(from, 1); i < times.length; i++) gaps.push(times[i] - times[i - 1]);
  return gaps;
}

// A peer, a tool towards it and the runner stepping; `body` gets both.
async function scenario(name, options, body) {
  const peer = new Px4Peer(options);
  const port = await peer.listenUdp();
  const t = new Tool(port);
  const began = Date.now();
  try {
    await body(peer, t, port);
  } catch (e) {
    check(false, `${name}: ${e.stack}`);
  } finally {
    const code = await t.end();
    check(code === 0, `${name}: the tool ended with ${code}`);
    peer.close();
    console.log(`${name}: ${(Date.now() - began) / 1000} s`);
  }
}

async function lockStepWithAnEchoingPeer() {
  await scenario('echo', {}, async (peer, t) => {
    await t.ask('run');
    if (!check(await waitForStatus(t, ENABLING), 'echo: lock-step never enabled')) return;
    const engaged = peer.frames.sensors.length + 2;
    check(await until(() => peer.frames.sensors.length >= engaged + 10000), 'echo: cycles stalled');
    const { actuation } = await t.ask('controls');
    const { lines } = await t.ask('stop');
    const gaps = gapsFrom(sensorTimes(peer), engaged);
    const odd = gaps.filter((g) => g !== STEP_US);
    check(gaps.length >= 10000 && odd.length === 0,
      `echo: ${gaps.length} cycles, gaps other than one step: ${odd.slice(0, 10)}`);
    check(count(lines, ENABLING) === 1 && count(lines, TIMEOUT) === 0, 'echo: ' + lines);
    // One answer per sensor message: the peer answered all but at most the one in flight.
    check(peer.frames.sensors.length - peer.answers <= 1, 'echo: answers ' + peer.answers);
    // The armed answer's 0.5 reaches the rotors as 0.8 * 0.5 + 0.2.
    check(actuation.every((a) => Math.abs(a - 0.6) < 1e-6), 'echo: outputs ' + actuation);
  });
}

async function aPeerThatFallsSilent() {
  await scenario('falls silent', {}, async (peer, t) => {
    await t.ask('run');
    if (!check(await waitForStatus(t, ENABLING), 'silent: lock-step never enabled')) return;
    const engaged = peer.frames.sensors.length + 2;
    await until(() => peer.frames.sensors.length >= engaged + 50);
    peer.answer = 'silent';
    check(await waitForStatus(t, TIMEOUT), 'silent: no time-out');
    // Without lock-step the cycles go on unanswered.
    const after = peer.frames.sensors.length;
    check(await until(() => peer.frames.sensors.length >= after + 300), 'silent: cycles stopped');
    const { lines } = await t.ask('stop');
    // The world waited for the silent peer until it took it for gone: every cycle is one step,
    // the one after the wait included. (Unanswered cycles may flood the socket, so later gaps are
    // not compared.)
    const gaps = gapsFrom(sensorTimes(peer), engaged);
    const compared = after - engaged + 1;
    check(gaps.length > compared, `silent: ${gaps.length} gaps`);
    check(gaps.slice(0, compared).every((g) => g === STEP_US),
        'silent: gaps ' + gaps.slice(0, compared).filter((g) => g !== STEP_US));
    check(count(lines, TIMEOUT) === 1 && count(lines, ENABLING) === 1, 'silent: ' + lines);
  });
}

async function peersThatNeverEnableIt() {
  for (const answer of ['silent', 'shifted']) {
    await scenario(answer, { answer }, async (peer, t) => {
      await t.ask('run');
      check(await until(() => peer.frames.sensors.length >= 400), `${answer}: too few cycles`);
      const { lines } = await t.ask('stop');
      check(count(lines, ENABLING) === 0, `${answer}: ${lines}`);
    });
  }
}

// An actuator message lifts only the connector's own pause, never the simulation's.
async function aSimulationPauseHolds() {
  await scenario('pause', {}, async (peer, t) => {
    await t.ask('run');
    if (!check(await waitForStatus(t, ENABLING), 'pause: lock-step never enabled')) return;
    // The last sensor message goes unanswered, so the connector's own pause is armed.
    peer.answer = 'silent';
    await until(() => peer.frames.sensors.length > peer.answers);
    const pausedAt = (await t.ask('pause')).clock_us;
    for (let i = 1; i <= 30; i++) peer.send(peer.actuatorControls(0n, i / 100));
    const last = 0.8 * 0.3 + 0.2;
    let seen;
    await until(async () => {
      seen = await t.ask('controls');
      return Math.abs(seen.actuation[3] - last) < 1e-6;
    });
    check(Math.abs(seen.actuation[3] - last) < 1e-6, 'pause: outputs ' + seen.actuation);
    check(seen.paused && seen.clock_us === pausedAt, 'pause: lifted ' + JSON.stringify(seen));
    // Resumed, the exchange goes on.
    const before = peer.frames.sensors.length;
    peer.answer = 'echo';
    await t.ask('resume');
    check(await until(() => peer.frames.sensors.length >= before + 50), 'pause: no cycles after');
    await t.ask('stop');
  });
}

// PX4 restarting on the same port is heard again and lock-step comes back.
async function aPeerThatRestarts() {
  await scenario('restart', {}, async (first, t, port) => {
    await t.ask('run');
    if (!check(await waitForStatus(t, ENABLING), 'restart: lock-step never enabled')) return;
    first.close();
    check(await waitForStatus(t, TIMEOUT), 'restart: no time-out');
    const second = new Px4Peer({ controls: 0.25 });
    try {
      await second.listenUdp(port);
      check(await waitForStatus(t, ENABLING, 2), 'restart: lock-step not enabled again');
      const engaged = second.frames.sensors.length + 2;
      check(await until(() => second.frames.sensors.length >= engaged + 50), 'restart: stalled');
      const { actuation } = await t.ask('controls');
      await t.ask('stop');
      const gaps = gapsFrom(sensorTimes(second), engaged);
      check(gaps.every((g) => g === STEP_US), 'restart: gaps ' + gaps.filter((g) => g !== STEP_US));
      check(Math.abs(actuation[0] - 0.4) < 1e-6, 'restart: outputs ' + actuation);
    } finally {
      second.close();
    }
  });
}

// The wire against the sensor outputs, decoded by the other implementation. The tool steps by
// hand and the peer never answers, so lock-step stays off.
async function sensorMessageContents() {
  await scenario('contents', { answer: 'silent' }, async (peer, t) => {
    // Steps until PX4 has a sensor message (the link is up and speaks version 2 by then).
    await until(async () => {
      await t.ask('step');
      return peer.frames.sensors.length > 0;
    });
    const at = (list, field, value) => peer.frames[list].find((f) => f.data[field] === value);
    const f32 = Math.fround;

    const read = await t.ask('step');
    const time = BigInt(read.time_us);
    // Milliseconds as the 32-bit time_boot_ms fields carry them.
    const ms = Number((time / 1000n) % (1n << 32n));
    let sensor;
    let distance;
    let systemTime;
    await until(() => {
      sensor = at('sensors', 'timeUsec', time);
      distance = at('distance', 'timeBootMs', ms);
      systemTime = at('systemTime', 'timeUnixUsec', time);
      return sensor && distance && systemTime;
    }, 20000);
    if (check(sensor, 'no HIL_SENSOR at ' + time)) {
      const s = sensor.data;
      const [ax, ay, az] = read.acceleration;
      const [gx, gy, gz] = read.angular_velocity;
      const [mx, my, mz] = read.magnetic_field;
      const want = {
        xacc: ax, yacc: ay, zacc: az, xgyro: gx, ygyro: gy, zgyro: gz, xmag: mx, ymag: my,
        zmag: mz, absPressure: f32(read.pressure * f32(0.01)), diffPressure: 0,
        pressureAlt: read.altitude, temperature: 0, fieldsUpdated: 7167,
      };
      for (const [key, value] of Object.entries(want)) {
        check(s[key] === value, `HIL_SENSOR ${key} ${s[key]}, want ${value}`);
      }
      check(az !== 0, 'gravity is felt');
      check(sensor.header.sysid === 142 && sensor.header.compid === 42, 'HIL_SENSOR sender');
    }
    if (check(distance, 'no DISTANCE_SENSOR')) {
      const d = distance.data;
      const cm = (m) => Math.trunc(f32(m * 100));
      const want = { minDistance: cm(read.range.min), maxDistance: cm(read.range.max),
        currentDistance: cm(read.range.distance), type: 0, id: 77, orientation: 100 };
      for (const [key, value] of Object.entries(want)) {
        check(d[key] === value, `DISTANCE_SENSOR ${key} ${d[key]}, want ${value}`);
      }
      check(JSON.stringify(d.quaternion) === JSON.stringify(read.range.quaternion),
        `DISTANCE_SENSOR quaternion ${d.quaternion}, want ${read.range.quaternion}`);
    }
    if (check(systemTime, 'no SYSTEM_TIME')) {
      check(systemTime.data.timeBootMs === ms, 'SYSTEM_TIME ms ' + systemTime.data.timeBootMs);
    }

    // HIL_GPS follows each new fix.
    let fix = read;
    let gps;
    await until(async () => {
      if (!fix.gps.valid || !(gps = at('gps', 'timeUsec', BigInt(fix.time_us)))) {
        fix = await t.ask('step');
        return false;
      }
      return true;
    }, 20000);
    if (check(gps, 'no HIL_GPS')) {
      const g = gps.data;
      const fx = fix.gps;
      const [vn, ve, vd] = fx.velocity;
      const want = {
        lat: Math.trunc(fx.latitude * 1e7), lon: Math.trunc(fx.longitude * 1e7),
        alt: Math.trunc(fx.altitude * 1000), eph: Math.trunc(fx.eph * 100),
        epv: Math.trunc(fx.epv * 100), vel: Math.trunc(Math.hypot(vn, ve) * 100),
        vn: Math.trunc(vn * 100), ve: Math.trunc(ve * 100), vd: Math.trunc(vd * 100),
        fixType: fx.fix_type, satellitesVisible: 15,
      };
      for (const [key, value] of Object.entries(want)) {
        check(g[key] === value, `HIL_GPS ${key} ${g[key]}, want ${value}`);
      }
      const course = (Math.atan2(ve, vn) * 180 / Math.PI + 360) % 360;
      check(Math.abs(g.cog - course * 100) <= 1, `HIL_GPS cog ${g.cog}, want ${course * 100}`);
    }
  });
}

(async () => {
  await sensorMessageContents();
  await lockStepWithAnEchoingPeer();
  await aPeerThatFallsSilent();
  await peersThatNeverEnableIt();
  await aSimulationPauseHolds();
  await aPeerThatRestarts();
  if (failures.length > 0) console.log(failures.join('\n'));
  console.log(`px4 node peer: ${checks - failures.length} passed, ${failures.length} failed`);
  process.exit(failures.length > 0 ? 1 : 0);
})();
