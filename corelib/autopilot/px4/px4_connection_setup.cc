// The PX4 connector's life: initialisation, the connect sequence on its own thread (network or
// serial, with the search for a USB board), the start of the vehicle link, disconnection,
// reset, destruction and the status-message queue.

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/physics/physics_world.h"
#include "mavlink/messages/mavlink_commands.h"
#include "mavlink/ports/serial_port_search.h"

namespace qalt {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;
using dadizuradu::MavLinkConnection;
using dadizuradu::MavLinkNode;
using dadizuradu::MavLinkVehicle;

namespace {
constexpr int kHomePositionId = 242;
constexpr int kAttPosMocapId = 138;
constexpr uint32_t kHilEnabledFlag = 32;
const char* const kNotConnected =
    "Cannot perform operation when no vehicle is connected or vehicle is not responding";
}  // namespace

MavLinkMultirotorApi::MavLinkMultirotorApi() {
  move_limits_ = {0.5f, 1.0f, 3.0f, 1.0f, 3.0f, 0.1f, 2.0f};
  ground_ring_.restart();
}

MavLinkMultirotorApi::~MavLinkMultirotorApi() {
  // Has to come before the joins: it ends the connect sequence, wakes its waits and closes the
  // link a TCP wait hangs on. Without it the join could last as long as PX4 stays silent.
  disconnectVehicle();
  {
    std::lock_guard<std::mutex> lock(connect_thread_mutex_);
    if (connect_thread_.joinable()) {
      connect_thread_.join();
    }
  }
  if (telemetry_thread_.joinable()) {
    telemetry_thread_.join();
  }
  // A connect sequence that was between two steps when we disconnected may have opened a link
  // after it; it is closed now that the thread is gone.
  teardownLinks();
}

// ---------------------------------------------------------------- initialisation

void MavLinkMultirotorApi::initializeConnector(const MavLinkConnectionSettings& settings,
                                               const SensorSet* sensors, bool simulation_mode) {
  // The settings are stored before startConnecting because the connect thread reads link_settings_
  // without a lock.
  link_settings_ = settings;
  sensors_ = sensors;
  simulation_mode_ = simulation_mode;
  lock_step_allowed_ = settings.lock_step;
  try {
    logMessage("Opening mavlink connection", 0);
    closeLinks();
    resetConnectorState();
    startConnecting();
    // True means only that the connect sequence was started. What fails later on the connect
    // thread becomes a status message and does not clear this flag; only an exception thrown by
    // the calls above does.
    available_ = true;
  } catch (const std::exception& e) {
    available_ = false;
    init_error_ = formatString("Failed to connect: %s", e.what());
  }
}

// Puts the per-link state back to its starting values, at initialisation and at the end of each
// teardown, so that a new link inherits nothing from the old one. The mutexes are taken one after
// another, never nested, which keeps this free of any lock order with the other threads.
void MavLinkMultirotorApi::resetConnectorState() {
  hil_flag_sent_ = false;
  controls_unit_range_ = true;
  actuator_controls_seen_ = false;
  {
    std::lock_guard<std::recursive_mutex> lock(state_mutex_);
    cached_state_version_ = 0;
    cached_state_ = dadizuradu::MavLinkVehicleState();
    last_height_target_ = 0;
    height_pid_.restart(0, 0, 0, 0);
  }
  first_heartbeat_seen_ = false;
  logs_open_ = false;
  home_reported_ = false;
  reset_pending_ = false;
  gps_locked_ = false;
  vehicle_talking_ = false;
  api_control_enabled_ = false;
  lock_step_active_ = false;
  actuators_received_ = false;
  last_update_us_ = 0;
  last_sensor_time_us_ = 0;
  step_time_us_ = 0;
  last_system_time_ms_ = -1;
  last_gps_time_ = 0;
  {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    update_count_ = 0;
    sensor_count_ = 0;
    lock_step_resets_ = 0;
    update_time_sum_us_ = 0;
    actuation_delay_sum_us_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(controls_mutex_);
    motor_controls_.fill(0);
    last_actuator_time_usec_ = 0;
  }
  ground_variance_ = 1.0;
  {
    std::lock_guard<std::mutex> lock(ground_mutex_);
    ground_ring_.restart(25, 50, 0.1f);
  }
  cancelLastTask();
}

// ---------------------------------------------------------------- link pointers

std::shared_ptr<MavLinkConnection> MavLinkMultirotorApi::hilLink() const {
  std::lock_guard<std::mutex> lock(links_mutex_);
  return hil_link_;
}

std::shared_ptr<MavLinkNode> MavLinkMultirotorApi::sensorNode() const {
  std::lock_guard<std::mutex> lock(links_mutex_);
  return sensor_node_;
}

std::shared_ptr<MavLinkVehicle> MavLinkMultirotorApi::vehicle() const {
  std::lock_guard<std::mutex> lock(links_mutex_);
  return vehicle_;
}

std::shared_ptr<MavLinkVehicle> MavLinkMultirotorApi::connectedVehicle() const {
  checkVehicleConnected();
  std::shared_ptr<MavLinkVehicle> linked = vehicle();
  // A disconnection on another thread can clear the pointer between the check and the fetch, so
  // the fetched copy is tested again.
  if (!linked) {
    throw std::logic_error(kNotConnected);
  }
  return linked;
}

// The answer holds only for the moment of the call, as another thread may disconnect right after
// it. All four conditions count: a closed link can still be stored in hil_link_, and the peer
// exists for a while before connected_ is set.
void MavLinkMultirotorApi::checkVehicleConnected() const {
  std::shared_ptr<MavLinkConnection> link = hilLink();
  if (!vehicle() || !link || !link->isLinkOpen() || !connected_) {
    throw std::logic_error(kNotConnected);
  }
}

// The handler holds a bare `this` and runs on the link's own threads, so each subscribed link must
// be closed before this object goes away. The same handler serves the simulation link and a
// separate control link; `from` tells it which one a message came by.
void MavLinkMultirotorApi::subscribeHandler(const std::shared_ptr<MavLinkConnection>& connection) {
  connection->addMessageHandler(
      [this](std::shared_ptr<MavLinkConnection> from, const dadizuradu::MavLinkMessage& message) {
        handleMavMessage(from, message);
      });
}

// ---------------------------------------------------------------- connect sequence

void MavLinkMultirotorApi::startConnecting() {
  // The exchange tests and claims the flag in one step, so of two simultaneous callers only one
  // starts a thread.
  if (connecting_.exchange(true)) {
    return;  // a sequence is running
  }
  std::lock_guard<std::mutex> lock(connect_thread_mutex_);
  if (connect_thread_.joinable()) {
    // A thread cannot join itself, so a start made from the connect thread lets go of its own
    // handle instead. One of the two must happen, because assigning to a std::thread that is still
    // joinable terminates the program.
    if (connect_thread_.get_id() == std::this_thread::get_id()) {
      connect_thread_.detach();
    } else {
      connect_thread_.join();
    }
  }
  // Taken before the thread exists, so a disconnection that arrives before the sequence's first
  // step is counted as a foreign one.
  start_generation_ = disconnects_.load();
  connect_thread_ = std::thread([this] {
    connectVehicle();
  });
}

void MavLinkMultirotorApi::beginSequenceStep() {
  // The sequence's own closeLinks counts one disconnection; any other since the start ends it.
  std::lock_guard<std::mutex> lock(connect_wait_mutex_);
  // If 3 disconnections were counted at the start, the sequence's own closeLinks makes 4 and it
  // runs under 4. Had somebody else disconnected as well, the count would be 5 and connecting_
  // would become false here.
  sequence_generation_ = start_generation_ + 1;
  connecting_ = disconnects_ == sequence_generation_;
}

// Takes no lock, so the answer can be out of date at once. Where the next step depends on it, as
// when connected_ is set, the caller holds connect_wait_mutex_, under which disconnectVehicle
// changes both values.
bool MavLinkMultirotorApi::sequenceGoing() const {
  return connecting_ && disconnects_ == sequence_generation_;
}

bool MavLinkMultirotorApi::napWhileConnecting(int ms) {
  std::unique_lock<std::mutex> lock(connect_wait_mutex_);
  // The predicate covers spurious wake-ups and a disconnection that came before the wait began;
  // without a disconnection the nap lasts the full time.
  connect_wait_.wait_for(lock, std::chrono::milliseconds(ms), [this] {
    return !sequenceGoing();
  });
  return sequenceGoing();
}

void MavLinkMultirotorApi::connectVehicle() {
  // Nothing escapes this thread: a refused setting or a failed step becomes a status message,
  // and the sequence ends so that a later start can try again.
  try {
    addStatusMessage("Waiting for mavlink vehicle...");
    connecting_ = true;
    if (link_settings_.use_serial) {
      connectOverSerial(link_settings_.serial_port, link_settings_.baud_rate);
    } else {
      connectOverNetwork();
    }
    // There is no vehicle when the TCP wait failed, the serial set-up gave up or a disconnection
    // removed it, and then no proxy is tried.
    if (vehicle()) {
      // A proxy that cannot be made is left out; flying goes on without it.
      try {
        createLogViewerProxy();
      } catch (const std::exception& e) {
        addStatusMessage(e.what(), kStatusWarning);
      }
      try {
        createGroundControlProxy();
      } catch (const std::exception& e) {
        addStatusMessage(e.what(), kStatusWarning);
      }
    }
    std::lock_guard<std::mutex> lock(connect_wait_mutex_);
    // Test and assignment share the lock disconnectVehicle takes, so its connected_ = false cannot
    // be overwritten by a sequence it has just ended.
    if (sequenceGoing()) {
      connected_ = true;
    }
    connecting_ = false;
  } catch (const std::exception& e) {
    addStatusMessage(e.what(), kStatusError);
    connecting_ = false;
  }
}

void MavLinkMultirotorApi::connectOverNetwork() {
  // closeLinks also clears connecting_, so beginSequenceStep must follow it to set the flag again;
  // until then sequenceGoing is false and the waits below would end at once.
  closeLinks();
  beginSequenceStep();
  controls_unit_range_ = true;
  std::string remote_ip;
  {
    std::lock_guard<std::mutex> lock(controls_mutex_);
    motor_controls_.fill(0);
  }
  const MavLinkConnectionSettings& settings = link_settings_;
  std::shared_ptr<MavLinkConnection> link;
  if (settings.use_tcp) {
    if (settings.tcp_port == 0) {
      throw std::invalid_argument("TcpPort setting has an invalid value.");
    }
    addStatusMessage(formatString("Waiting for TCP connection on port %d, local IP %s",
                                  settings.tcp_port, settings.local_host_ip.c_str()));
    link = std::make_shared<MavLinkConnection>();
    {
      // Stored before the wait so that a disconnection can close it and end the wait.
      std::lock_guard<std::mutex> lock(links_mutex_);
      hil_link_ = link;
    }
    try {
      remote_ip = link->waitForTcpPeer("hil", settings.local_host_ip, settings.tcp_port);
    } catch (const std::exception& e) {
      // A disconnection (the end of the run among them) closes the link to end the wait: a
      // stop, not a failure.
      if (sequenceGoing()) {
        addStatusMessage("Accepting TCP socket failed, is another instance running?", kStatusError);
        addStatusMessage(e.what(), kStatusError);
      }
      return;
    }
  } else {
    if (settings.udp_address.empty()) {
      throw std::invalid_argument("Please provide valid connection info for your drone.");
    }
    if (settings.udp_port == 0) {
      throw std::invalid_argument("UdpPort setting has an invalid value.");
    }
    link = MavLinkConnection::openUdpToRemote("hil", settings.local_host_ip, settings.udp_address,
                                              settings.udp_port);
    std::lock_guard<std::mutex> lock(links_mutex_);
    hil_link_ = link;
  }
  // Stops before a handler is subscribed. The link stays in hil_link_, where the next
  // teardownLinks finds and closes it.
  if (!sequenceGoing()) {
    return;  // disconnected meanwhile
  }
  subscribeHandler(link);
  auto node = std::make_shared<MavLinkNode>(settings.sim_sysid, settings.sim_compid);
  node->connect(link);
  auto peer = std::make_shared<MavLinkVehicle>(settings.vehicle_sysid, settings.vehicle_compid);
  {
    std::lock_guard<std::mutex> lock(links_mutex_);
    sensor_node_ = node;
  }
  addStatusMessage(settings.use_tcp ? "Connected to SITL over TCP."
                                    : "Connected to SITL over UDP.");
  {
    std::lock_guard<std::mutex> lock(links_mutex_);
    // attachVehicle fetches the peer from vehicle_, and a disconnection can detach only a peer
    // stored there, so it is stored before the control link is tried.
    vehicle_ = peer;
  }

  try {
    if (!settings.control_ip_address.empty()) {
      if (settings.control_port_local == 0) {
        throw std::invalid_argument("LocalControlPort setting has an invalid value.");
      }
      // With TCP and the address "remote", remote_ip keeps what waitForTcpPeer returned, so the
      // control link goes to the host that connected. Otherwise the configured address replaces
      // it.
      if (!settings.use_tcp || settings.control_ip_address != "remote") {
        remote_ip = settings.control_ip_address;
      }
      if (remote_ip == "local" || remote_ip == "localhost") {
        // Both names become the one literal the choice below compares with: that address gets a
        // listener on the local control port, any other a link to the remote control port.
        remote_ip = "127.0.0.1";
      }
      addStatusMessage(formatString(
          "Connecting to PX4 Control UDP port %d, local IP %s, remote IP %s ...",
          settings.control_port_local, settings.local_host_ip.c_str(), remote_ip.c_str()));
      // A failed attempt is followed by a nap of one second, so 61 attempts take about a minute. A
      // disconnection cuts the nap short and the loop condition then ends the search.
      for (int attempt = 0; attempt < 61 && sequenceGoing(); ++attempt) {
        try {
          std::shared_ptr<MavLinkConnection> gcs =
              remote_ip == "127.0.0.1"
                  ? MavLinkConnection::openUdpListener("gcs", settings.local_host_ip,
                                                       settings.control_port_local)
                  : MavLinkConnection::openUdpToRemote("gcs", settings.local_host_ip, remote_ip,
                                                       settings.control_port_remote);
          peer->connect(gcs);
          peer->requestMessageRate(kHomePositionId, 1);
          break;
        } catch (const std::exception&) {
          napWhileConnecting(1000);
        }
      }
      if (!peer->linkedConnection()) {
        addStatusMessage("Timeout trying to connect ground control over UDP.", kStatusWarning);
        return;
      }
      addStatusMessage("Ground control connected over UDP.");
    }
    attachVehicle();
  } catch (const std::invalid_argument&) {
    throw;
  } catch (const std::exception& e) {
    addStatusMessage("Error connecting vehicle:", kStatusError);
    addStatusMessage(e.what(), kStatusError);
  }
}

// Returns the first port whose vendor and product ids match or whose display name contains "PX4_",
// and an empty string when none does, which the caller's loop takes as a reason to search again.
std::string MavLinkMultirotorApi::findPx4SerialPort() {
  for (const dadizuradu::PortDescription& port : dadizuradu::findSerialPorts(0, 0)) {
    const bool px4_ids = port.vendorId == 9900 && (port.productId == 17 || port.productId == 18 ||
                                                   port.productId == 22 || port.productId == 50);
    if (px4_ids || port.displayName.find(L"PX4_") != std::wstring::npos) {
      std::string name;
      for (wchar_t c : port.portName) {
        // Keeps the low byte of each character, which is enough for plain ASCII names: L"COM3"
        // becomes "COM3".
        name.push_back(static_cast<char>(c & 0xff));
      }
      return name;
    }
  }
  return "";
}

void MavLinkMultirotorApi::connectOverSerial(std::string port_name, int baud_rate) {
  closeLinks();
  beginSequenceStep();
  bool reported_missing = false;
  // The search also ends with the sequence, so a disconnection or the destructor never waits
  // for a board that is not there.
  while (port_name.empty() || port_name == "*") {
    port_name = findPx4SerialPort();
    if (!port_name.empty()) {
      break;
    }
    if (!reported_missing) {
      reported_missing = true;
      addStatusMessage("Could not detect a connected PX4 flight controller on any USB ports.",
                       kStatusWarning);
      addStatusMessage("You can specify USB port in settings.json.", kStatusWarning);
    }
    if (!napWhileConnecting(1000)) {
      return;
    }
  }
  if (baud_rate == 0) {
    addStatusMessage("Baud rate specified in settings.json is 0 which is invalid", kStatusError);
    return;
  }
  addStatusMessage(formatString("Connecting to PX4 over serial port: %s, baud rate %d ....",
                                port_name.c_str(), baud_rate));
  bool reported_failure = false;
  std::shared_ptr<MavLinkConnection> link;
  // Unlike the network control link, this retries without a limit, once a second, until the port
  // opens or the sequence ends. The failure is therefore reported only the first time, or the
  // repeats would fill the status queue.
  while (sequenceGoing()) {
    try {
      link = MavLinkConnection::openSerialLink("hil", port_name, baud_rate, "");
      link->ignoreMessageId(kAttPosMocapId);
      auto node =
          std::make_shared<MavLinkNode>(link_settings_.sim_sysid, link_settings_.sim_compid);
      node->connect(link);
      // Reached only after both the port and the node came up, so the two members are replaced
      // together and a failed try leaves them as they were.
      std::lock_guard<std::mutex> lock(links_mutex_);
      hil_link_ = link;
      sensor_node_ = node;
    } catch (const std::exception& e) {
      // Drops the reference to a port that opened but whose node could not connect, before the
      // next try opens it anew.
      link.reset();
      if (!reported_failure) {
        reported_failure = true;
        addStatusMessage("Error connecting to mavlink vehicle.", kStatusError);
        addStatusMessage(e.what(), kStatusError);
        addStatusMessage("Please check your USB port in settings.json.", kStatusError);
      }
      napWhileConnecting(1000);
      continue;
    }
    addStatusMessage(formatString("Connected to PX4 over serial port: %s", port_name.c_str()));
    break;
  }
  if (!link || !sequenceGoing()) {
    return;
  }
  subscribeHandler(link);
  {
    std::lock_guard<std::mutex> lock(links_mutex_);
    vehicle_ = std::make_shared<MavLinkVehicle>(link_settings_.vehicle_sysid,
                                                link_settings_.vehicle_compid);
  }
  try {
    attachVehicle();
  } catch (const std::exception& e) {
    addStatusMessage("Error connecting vehicle:", kStatusError);
    addStatusMessage(e.what(), kStatusError);
  }
}

void MavLinkMultirotorApi::attachVehicle() {
  std::shared_ptr<MavLinkVehicle> peer = vehicle();
  std::shared_ptr<MavLinkConnection> link = hilLink();
  if (!peer || !link || !sequenceGoing()) {
    return;
  }
  std::shared_ptr<MavLinkConnection> gcs = peer->linkedConnection();
  // A separate control link has no handler yet and gets one here. Otherwise the vehicle shares the
  // simulation link, which was subscribed before this call; a second subscription would have each
  // message handled twice.
  if (gcs && gcs != link) {
    subscribeHandler(gcs);
  } else {
    peer->connect(link);
  }
  {
    // Under the lock a disconnection takes, so one that came meanwhile is never undone.
    std::lock_guard<std::mutex> lock(connect_wait_mutex_);
    if (!sequenceGoing()) {
      return;
    }
    connected_ = true;
  }
  peer->requestMessageRate(kHomePositionId, 1);
  peer->beginHeartbeatLoop();

  // The connect thread stays here until PX4 shows it is talking, then writes the parameters.
  std::unique_lock<std::mutex> lock(connect_wait_mutex_);
  // The wait has no predicate, so the loop tests both flags after each wake-up and at least once a
  // second; a change that nobody notifies is still seen within that second.
  while (!vehicle_talking_ && connected_) {
    connect_wait_.wait_for(lock, std::chrono::seconds(1));
  }
  // Released before the parameters are written, because disconnectVehicle needs this mutex and
  // should not have to wait for that exchange with PX4.
  lock.unlock();
  if (vehicle_talking_ && connected_) {
    sendMavLinkParameters();
    vehicle_talking_ = false;
  }
}

// ---------------------------------------------------------------- disconnection and reset

void MavLinkMultirotorApi::closeLinks() {
  disconnectVehicle();
}

void MavLinkMultirotorApi::disconnectVehicle() {
  // Said only when a link to PX4 was made: the clean slate before a first connection, and a
  // TCP port that no PX4 came to, are no disconnection.
  if (sensorNode() || vehicle()) {
    addStatusMessage("Disconnecting mavlink vehicle");
  }
  {
    std::lock_guard<std::mutex> lock(connect_wait_mutex_);
    // Counted before any link is closed, so when the connect thread's wait fails because its link
    // went away, sequenceGoing is already false and the error is taken as a stop.
    ++disconnects_;
    connecting_ = false;
    connected_ = false;
  }
  connect_wait_.notify_all();
  teardownLinks();
}

// Tests each pointer, so it also works on a half-built connection and when repeated, as in the
// destructor. The vehicle and the proxies are dropped, but hil_link_ and sensor_node_ keep their
// closed objects until the next connection replaces them, so a non-null link does not mean an open
// one.
void MavLinkMultirotorApi::teardownLinks() {
  if (logs_open_.exchange(false)) {
    closeMavLinkLogs();
  }
  std::shared_ptr<MavLinkConnection> link = hilLink();
  std::shared_ptr<MavLinkVehicle> peer = vehicle();
  if (link) {
    // The flag is read under the lock the heartbeat handler sends and sets it under, so a HIL
    // mode command already on its way is always followed by the command that leaves it.
    {
      std::lock_guard<std::mutex> lock(mode_change_mutex_);
      if (hil_flag_sent_ && peer) {
        // Leave HIL mode; nobody waits for the answer.
        dadizuradu::MavCmdDoSetMode command;
        // Clears just the HIL bit and keeps the rest of the mode: 161 (128 + 32 + 1) becomes 129.
        // The command has to go out before the link is closed below.
        command.mode = static_cast<float>(peer->stateSnapshot().base_mode & ~kHilEnabledFlag);
        peer->sendCommandLong(command);
        hil_flag_sent_ = false;
      }
    }
    link->clearReceivedLog();
    link->clearSentLog();
    link->closeConnection();
  }
  if (std::shared_ptr<MavLinkNode> node = sensorNode()) {
    node->detachConnection();
  }
  if (peer) {
    // With a separate control link this is a different connection from the one closed above, with
    // logs of its own to let go.
    if (std::shared_ptr<MavLinkConnection> linked = peer->linkedConnection()) {
      linked->clearReceivedLog();
      linked->clearSentLog();
    }
    peer->detachConnection();
    std::lock_guard<std::mutex> lock(links_mutex_);
    vehicle_.reset();
  }
  std::shared_ptr<MavLinkNode> proxies[3];
  {
    std::lock_guard<std::mutex> lock(links_mutex_);
    // Moving out under the lock leaves the members null, so a second teardown finds no proxies,
    // and the detaching below runs without holding links_mutex_.
    proxies[0] = std::move(log_viewer_node_);
    proxies[1] = std::move(log_viewer_out_node_);
    proxies[2] = std::move(ground_control_node_);
  }
  for (std::shared_ptr<MavLinkNode>& proxy : proxies) {
    if (proxy) {
      proxy->detachConnection();
    }
  }
  // Has to come last: it clears hil_flag_sent_, which decides above whether PX4 must be told to
  // leave HIL mode, and the links that feed this state are closed by now.
  resetConnectorState();
}

void MavLinkMultirotorApi::doReset() {
  // The topmost "World" above us holds the runner that lock-step pauses.
  PhysicsWorldMembers* world = nullptr;
  // Goes on to the root instead of stopping at the first match, so the outermost one wins. A
  // parent named "World" of another type is passed over, and world_ becomes null when none fits.
  for (SteppedObject* parent = getParent(); parent != nullptr; parent = parent->getParent()) {
    if (parent->getName() == "World") {
      if (auto* members = dynamic_cast<PhysicsWorldMembers*>(parent)) {
        world = members;
      }
    }
  }
  world_ = world;
  // The base stops a running command without the task hooks, so a reset before PX4 is linked
  // returns: the physics world resets before PX4 connects.
  MultirotorApiBase::doReset();
  reset_pending_ = true;
}

// ---------------------------------------------------------------- status and readiness

void MavLinkMultirotorApi::addStatusMessage(const std::string& text, int level) {
  std::string message = text;
  // "timeout\r\n" becomes "timeout"; a text made only of line ends becomes empty and is ignored
  // below.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  if (message.empty()) {
    return;
  }
  logMessage(message, level);
  std::lock_guard<std::mutex> lock(status_queue_mutex_);
  // Trimming comes before the push: 5001 entries lose the oldest, leaving 5000, and the new text
  // makes 5001 again.
  while (status_queue_.size() > kStatusQueueLimit) {
    status_queue_.pop_front();
  }
  status_queue_.push_back(message);
}

void MavLinkMultirotorApi::drainStatusMessages(std::vector<std::string>& messages) {
  refreshVehicleState();
  messages.clear();
  std::lock_guard<std::mutex> lock(status_queue_mutex_);
  // The strings are moved, not copied, so the queue holds only emptied shells until the clear
  // below; both happen under one lock, so no message added meanwhile is lost.
  messages.assign(std::make_move_iterator(status_queue_.begin()),
                  std::make_move_iterator(status_queue_.end()));
  status_queue_.clear();
}

// Writes `message` only after a failed initialisation; in other cases the caller's text stays as
// it was.
bool MavLinkMultirotorApi::isReadyToFly(std::string& message) const {
  if (!available_ && !init_error_.empty()) {
    message = init_error_;
  }
  return available_;
}

bool MavLinkMultirotorApi::isArmable() const {
  // Each teardown clears gps_locked_, so a disconnected vehicle stops being armable although
  // available_ stays true.
  return available_ && gps_locked_;
}

const SensorSet& MavLinkMultirotorApi::getSensors() const {
  // Covers a connector that was not initialised yet or was given no sensor set.
  if (sensors_ == nullptr) {
    return VehicleApiBase::getSensors();
  }
  return *sensors_;
}

}  // namespace qalt
