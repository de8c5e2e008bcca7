// PX4 played with node-mavlink, an independent MAVLink implementation: heartbeats and status
// every 50 ms, each HIL_SENSOR answered with HIL_ACTUATOR_CONTROLS as the script says (echoing
// its time, a shifted time, or not at all), and every sensor-side frame decoded and kept, so a
// fault shared by our encoder and decoder cannot hide.
//
// As a module: `new Px4Peer(options)`, used by the interoperability test.
// As a program: node px4_node_peer.js (udp|tcp) PORT [OUTPUT] — over UDP it listens on PORT,
// over TCP it connects to the simulator's PORT (retrying until it listens); it echoes every
// HIL_SENSOR with all outputs at OUTPUT (default 0), every tenth 20 ms late, and prints a JSON
// line every 200 ms on stdout: {"sensors": [[time_usec, xacc, yacc, zacc, outstanding] of each
// new HIL_SENSOR], "answers": n}, where outstanding counts the sensor messages before it that
// were still unanswered when it came. A line "silent" on its standard input makes it stop
// sending anything, heartbeats included, as a PX4 that hangs.
// It ends on SIGTERM or when its standard input closes.

'use strict';

const dgram = require('dgram');
const net = require('net');

let mavlink;
try {
  mavlink = require('node-mavlink');
} catch (e) {
  console.error('node-mavlink is not installed (NODE_PATH=' + process.env.NODE_PATH +
    '): run scripts/setup --tests');
  process.exit(1);
}
const { MavLinkProtocolV2, MavLinkPacketSplitter, MavLinkPacketParser, minimal, common } = mavlink;

const SYSID = 1;
const COMPID = 1;
const ARMED = 128;

const KEPT = {
  [common.HilSensor.MSG_ID]: ['sensors', common.HilSensor],
  [common.HilGps.MSG_ID]: ['gps', common.HilGps],
  [common.DistanceSensor.MSG_ID]: ['distance', common.DistanceSensor],
  [common.SystemTime.MSG_ID]: ['systemTime', common.SystemTime],
};

class Px4Peer {
  // answer: 'echo', 'shifted' or 'silent'; baseMode: the heartbeat's (81 | ARMED keeps the
  // outputs, a disarmed heartbeat zeroes them); controls: the value of all eight outputs;
  // slowEvery: every so many answers one goes out 20 ms late (0: none).
  constructor({ answer = 'echo', baseMode = 81 | ARMED, controls = 0.5, slowEvery = 0 } = {}) {
    this.answer = answer;
    this.slowEvery = slowEvery;
    this.baseMode = baseMode;
    this.controls = controls;
    this.frames = { sensors: [], gps: [], distance: [], systemTime: [] };
    this.answers = 0;
    this.replies = 0;
    this.protocol = new MavLinkProtocolV2(SYSID, COMPID);
    this.seq = 0;
    this.write = null;  // set once the simulator is known
    this.splitter = new MavLinkPacketSplitter();
    const parser = new MavLinkPacketParser();
    this.splitter.pipe(parser);
    parser.on('data', (packet) => this.handle(packet));
    this.timer = setInterval(() => this.beat(), 50);
  }

  // Listens on a loopback UDP port (0: any) and answers whoever sends first; resolves to it.
  listenUdp(port = 0) {
    this.socket = dgram.createSocket('udp4');
    this.socket.on('message', (message, from) => {
      this.write = this.write || ((bytes) => this.socket.send(bytes, from.port, from.address));
      this.splitter.write(message);
    });
    return new Promise((resolve, reject) => {
      this.socket.once('error', reject);
      this.socket.bind(port, '127.0.0.1', () => resolve(this.socket.address().port));
    });
  }

  // Connects to the simulator's TCP port, trying again every 100 ms until it listens.
  connectTcp(port) {
    return new Promise((resolve) => {
      const attempt = () => {
        const stream = net.connect(port, '127.0.0.1');
        stream.once('error', () => setTimeout(attempt, 100));
        stream.once('connect', () => {
          stream.removeAllListeners('error');
          stream.on('error', () => {});
          stream.setNoDelay(true);
          stream.on('data', (bytes) => this.splitter.write(bytes));
          this.write = (bytes) => stream.write(bytes);
          this.stream = stream;
          resolve();
        });
      };
      attempt();
    });
  }

  send(message) {
    if (this.write) this.write(this.protocol.serialize(message, this.seq++ & 0xff));
  }

  beat() {
    const beat = new minimal.Heartbeat();
    beat.type = 2;  // quadrotor
    beat.autopilot = 12;  // PX4
    beat.baseMode = this.baseMode;
    beat.customMode = 0;
    beat.systemStatus = 4;
    beat.mavlinkVersion = 3;
    this.send(beat);
    const status = new common.SysStatus();
    status.batteryRemaining = 100;
    this.send(status);
  }

  // Eight outputs with an arming mode and a time stamp.
  actuatorControls(timeUsec, value, mode = ARMED) {
    const controls = new common.HilActuatorControls();
    controls.timeUsec = timeUsec;
    controls.controls = Array(16).fill(0).map((_, i) => (i < 8 ? value : 0));
    controls.mode = mode;
    controls.flags = 0n;
    return controls;
  }

  handle(packet) {
    const kept = KEPT[packet.header.msgid];
    if (!kept) return;
    const [list, clazz] = kept;
    const data = packet.protocol.data(packet.payload, clazz);
    // Sensor messages before this one still waiting for an answer.
    const outstanding = this.frames.sensors.length - this.answers;
    this.frames[list].push({ header: packet.header, data, outstanding });
    if (list === 'sensors' && this.answer !== 'silent') {
      const time = this.answer === 'shifted' ? data.timeUsec + 1n : data.timeUsec;
      const answer = () => {
        this.send(this.actuatorControls(time, this.controls));
        this.answers++;
      };
      if (this.slowEvery > 0 && ++this.replies % this.slowEvery === 0) {
        setTimeout(answer, 20);
      } else {
        answer();
      }
    }
  }

  // Sends nothing more: no heartbeat, status or answer.
  silence() {
    this.answer = 'silent';
    clearInterval(this.timer);
  }

  close() {
    clearInterval(this.timer);
    if (this.socket) this.socket.close();
    if (this.stream) this.stream.destroy();
    this.socket = this.stream = this.write = null;
  }
}

module.exports = { Px4Peer };

if (require.main === module) {
  const [kind, port, controls = '0'] = process.argv.slice(2);
  if (!['udp', 'tcp'].includes(kind) || !port) {
    console.error('usage: node px4_node_peer.js (udp|tcp) PORT [OUTPUT]');
    process.exit(2);
  }
  const peer = new Px4Peer({ controls: Number(controls), slowEvery: 10 });
  let reported = 0;
  const report = setInterval(() => {
    const sensors = peer.frames.sensors.slice(reported).map(
      ({ data: s, outstanding }) => [Number(s.timeUsec), s.xacc, s.yacc, s.zacc, outstanding]);
    reported += sensors.length;
    console.log(JSON.stringify({ sensors, answers: peer.answers }));
  }, 200);
  const end = () => {
    clearInterval(report);
    peer.close();
  };
  process.on('SIGTERM', end);
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (text) => {
    if (text.split('\n').includes('silent')) peer.silence();
  });
  process.stdin.on('end', end);
  process.stdin.resume();
  (kind === 'udp' ? peer.listenUdp(Number(port)) : peer.connectTcp(Number(port)))
    .catch((e) => {
      console.error('px4 peer: ' + e.message);
      process.exit(1);
    });
}
