// The PX4 connector's aids around the PX4 link: dated log files of the traffic while armed, the
// once-per-second telemetry record, and the UDP proxies to a log viewer and a ground-control
// station.

#include <time.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>

#include "corelib/autopilot/px4/mavlink_forward_log.h"
#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/foundation/file_system.h"
#include "corelib/foundation/string_utils.h"
#include "mavlink/messages/mavlink_telemetry.h"

namespace qalt {

using common_utils::Utils::combinePath;
using common_utils::Utils::ensureFolderExists;
using common_utils::Utils::formatString;
using dadizuradu::MavLinkConnection;
using dadizuradu::MavLinkNode;

// ---------------------------------------------------------------- log files

void MavLinkMultirotorApi::openMavLinkLogs() {
  // Starts a new log session in a fixed order: stop the old telemetry loop, open a file named by
  // local time, attach it to the links, publish it as message_log_, then start a new loop. Without
  // a log folder or a linked connection it returns early and leaves a running session as it is.
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = vehicle();
  std::shared_ptr<MavLinkConnection> linked = peer ? peer->linkedConnection() : nullptr;
  if (link_settings_.logs.empty() || !linked) {
    return;
  }
  std::shared_ptr<dadizuradu::MavLinkFileLog> previous;
  {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    // The move leaves message_log_ null, which is the condition telemetryLoop stops on. The local
    // copy keeps the log alive until it is closed below.
    previous = std::move(message_log_);
  }
  telemetry_wake_.notify_all();
  if (previous) {
    previous->close();
  }
  // The previous telemetry loop has seen its log go, so this join is short.
  if (telemetry_thread_.joinable() && telemetry_thread_.get_id() != std::this_thread::get_id()) {
    // Joining matters twice: the old loop must not see the new log and carry on beside the new
    // thread, and assigning to a std::thread that is still joinable would terminate the process.
    telemetry_thread_.join();
  }

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // There is one folder per local day and one file per session inside it. tm_mon counts from 0, so
  // a value of 2 prints as 03, and the zero padding makes names sort by time. A session begun at
  // 9:05:07 goes to 09-05-07.mavlink.
  const std::string folder = ensureFolderExists(combinePath(
      link_settings_.logs,
      formatString("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)));
  const std::string path = combinePath(
      folder, formatString("%02d-%02d-%02d.mavlink", local.tm_hour, local.tm_min, local.tm_sec));
  addStatusMessage(formatString("Opening log file: %s", path.c_str()));

  auto log = std::make_shared<dadizuradu::MavLinkFileLog>();
  log->openForWriting(path, false);
  // Both directions of both links share one log object, so the file holds the traffic in a single
  // sequence. The comparison below skips the second link when it is the same connection.
  linked->setReceivedLog(log);
  linked->setSentLog(log);
  std::shared_ptr<MavLinkConnection> link = hilLink();
  if (link && link != linked) {
    link->setReceivedLog(log);
    link->setSentLog(log);
  }
  {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    // The log must be in place before the thread starts, because telemetryLoop returns at once
    // when it finds message_log_ null.
    message_log_ = log;
    message_log_path_ = path;
    update_count_ = 0;
    sensor_count_ = 0;
    actuation_delay_sum_us_ = 0;
  }
  telemetry_thread_ = std::thread([this] {
    telemetryLoop();
  });
}

// Detaches the log from the links before closing it, then ends the telemetry loop by taking
// message_log_ away. It does not join the thread; the next openMavLinkLogs does that. With no log
// open it reports nothing and closes nothing.
void MavLinkMultirotorApi::closeMavLinkLogs() {
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = vehicle();
  if (!link_settings_.logs.empty() && peer) {
    if (std::shared_ptr<MavLinkConnection> linked = peer->linkedConnection()) {
      linked->clearReceivedLog();
      linked->clearSentLog();
    }
    if (std::shared_ptr<MavLinkConnection> link = hilLink()) {
      link->clearReceivedLog();
      link->clearSentLog();
    }
  }
  std::shared_ptr<dadizuradu::MavLinkFileLog> log;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    // This runs even when the block above was skipped, so a log is still closed after the vehicle
    // has gone.
    log = std::move(message_log_);
    path = message_log_path_;
  }
  telemetry_wake_.notify_all();
  if (log) {
    addStatusMessage(formatString("Closing log file: %s", path.c_str()));
    log->close();
  }
}

// ---------------------------------------------------------------- telemetry record

void MavLinkMultirotorApi::telemetryLoop() {
  // The mutex is held through the loop except while waiting and while sendTelemetry runs, so each
  // test of message_log_ is made under the lock.
  std::unique_lock<std::mutex> lock(telemetry_mutex_);
  while (message_log_) {
    // Closing the log ends the wait at once, so a re-arm never waits for this thread.
    if (telemetry_wake_.wait_for(lock, std::chrono::seconds(1), [this] {
          // The condition is tested before sleeping as well as after each wake. A log taken away
          // while sendTelemetry ran is therefore noticed without another second's wait, and a
          // spurious wake does not send an early record.
          return !message_log_;
        })) {
      break;
    }
    // sendTelemetry locks telemetry_mutex_ itself, and a std::mutex cannot be locked twice by one
    // thread, so holding it here would deadlock.
    lock.unlock();
    sendTelemetry(1.0f);
    lock.lock();
  }
}

// Builds one record from the links' counts and this object's own counters, then gives it to the
// log viewer, the log file or both. The shared pointers are copied under their own mutexes, one at
// a time, so sending and writing happen with neither lock held.
void MavLinkMultirotorApi::sendTelemetry(float period_sec) {
  std::shared_ptr<MavLinkNode> viewer;
  {
    std::lock_guard<std::mutex> lock(links_mutex_);
    viewer = log_viewer_node_;
  }
  std::shared_ptr<dadizuradu::MavLinkFileLog> log;
  {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    log = message_log_;
  }
  std::shared_ptr<MavLinkConnection> link = hilLink();
  if ((!viewer && !log) || !link) {
    // Returning here leaves the counters untouched, so they keep adding up until a record can be
    // delivered.
    return;
  }
  dadizuradu::MavLinkTelemetry telemetry;
  link->copyTelemetry(telemetry);

  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = vehicle();
  std::shared_ptr<MavLinkConnection> gcs = peer ? peer->linkedConnection() : nullptr;
  // The vehicle's connection may be the simulation link itself; adding its counts then would
  // double them.
  if (gcs && gcs != link) {
    dadizuradu::MavLinkTelemetry gcs_counts;
    gcs->copyTelemetry(gcs_counts);
    telemetry.messages_sent += gcs_counts.messages_sent;
    telemetry.messages_received += gcs_counts.messages_received;
    telemetry.messages_handled += gcs_counts.messages_handled;
    telemetry.handler_microseconds += gcs_counts.handler_microseconds;
    // The watch times an unbroken silence: the first zero count starts it and a non-zero count
    // stops it. Once it passes 10 seconds, the warning repeats on every call until messages
    // arrive.
    if (gcs_counts.messages_received != 0) {
      gcs_watch_.stop();
    } else if (!gcs_watch_.isRunning()) {
      gcs_watch_.start();
    } else if (gcs_watch_.seconds() > 10) {
      addStatusMessage(
          "not receiving any messages from GCS port, please restart your SITL node and try again",
          kStatusWarning);
    }
  }
  // Seconds become microseconds, so the loop's 1.0 is stored as 1000000.
  telemetry.render_time = static_cast<uint32_t>(period_sec * 1000000);
  {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    // The rates are plain counts since the last record, not divided by period_sec, so they are
    // per-second figures only when the calls come one second apart.
    telemetry.update_rate = update_count_;
    telemetry.sensor_rate = sensor_count_;
    // Both averages are taken per sensor sample, with zero reported when there were none. A sum of
    // 12000 over 4 samples gives 3000.
    telemetry.actuation_delay = sensor_count_ > 0 ? actuation_delay_sum_us_ / sensor_count_ : 0;
    telemetry.update_time =
        sensor_count_ > 0 ? static_cast<uint32_t>(update_time_sum_us_ / sensor_count_) : 0;
    telemetry.lock_step_resets = lock_step_resets_;
    // Clearing under the same lock as the reads means that nothing added under this mutex can fall
    // between the two and be lost. lock_step_resets_ is not cleared here, so it carries over from
    // record to record.
    update_count_ = 0;
    sensor_count_ = 0;
    actuation_delay_sum_us_ = 0;
    update_time_sum_us_ = 0;
  }
  if (viewer) {
    viewer->sendTypedMessage(telemetry);
  }
  if (log) {
    // This frame goes straight to the file rather than through a node, so its header is filled in
    // by hand. The fields are set before finalizing because a MAVLink checksum covers the sequence
    // number and ids.
    dadizuradu::MavLinkMessage frame;
    telemetry.encode(frame);
    frame.magic = dadizuradu::kMavLinkStx1;
    frame.sysid = 0;
    frame.compid = 0;
    frame.seq = 0;
    dadizuradu::finalizeMavLinkFrame(frame);
    log->write(frame, 0);
  }
}

// ---------------------------------------------------------------- proxies

std::shared_ptr<MavLinkNode> MavLinkMultirotorApi::createProxy(const std::string& name,
                                                               const std::string& remote_ip,
                                                               int remote_port,
                                                               const std::string& local_ip) {
  // Opens a UDP connection to the remote, wraps it in a node with the simulator's ids and bridges
  // it to the existing links. It throws std::domain_error when there is no simulation link to
  // bridge.
  std::shared_ptr<MavLinkConnection> link = hilLink();
  if (!link) {
    throw std::domain_error(
        "MavLinkMultirotorApi requires connection object to be set before createProxy call");
  }
  const std::string connection_name =
      "Proxy to: " + name + " at " + remote_ip + ":" + std::to_string(remote_port);
  std::shared_ptr<MavLinkConnection> proxy =
      MavLinkConnection::openUdpToRemote(connection_name, local_ip, remote_ip, remote_port);
  auto node = std::make_shared<MavLinkNode>(link_settings_.sim_sysid, link_settings_.sim_compid);
  node->connect(proxy);
  link->bridgeTo(proxy, true, true);
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = vehicle();
  std::shared_ptr<MavLinkConnection> gcs = peer ? peer->linkedConnection() : nullptr;
  // When both roles share one connection, the bridge above already covers it.
  if (gcs && gcs != link) {
    gcs->bridgeTo(proxy, true, true);
  }
  return node;
}

// True means only that sending a heartbeat did not throw. UDP gives no acknowledgement, so it does
// not show that anyone is listening.
bool MavLinkMultirotorApi::probeProxy(MavLinkNode& node) {
  dadizuradu::MavLinkHeartbeat heartbeat;
  heartbeat.type = 6;        // MAV_TYPE_GCS
  heartbeat.autopilot = 12;  // MAV_AUTOPILOT_PX4
  heartbeat.base_mode = 0;
  heartbeat.custom_mode = 0;
  heartbeat.system_status = 0;
  heartbeat.mavlink_version = 3;
  try {
    node.sendTypedMessage(heartbeat);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

namespace {
// The node must not be null on entry. It is taken by reference so that the caller's pointer
// becomes null, which is how the callers record a failed proxy.
void dropProxy(std::shared_ptr<MavLinkNode>& node) {
  if (std::shared_ptr<MavLinkConnection> connection = node->linkedConnection()) {
    connection->closeConnection();
  }
  node.reset();
}
}  // namespace

// Sets up two independent proxies: the first carries the telemetry records from sendTelemetry, the
// second a forwarding log of the links' traffic. The result reflects the first alone, so it can be
// true while log_viewer_out_node_ is null.
bool MavLinkMultirotorApi::createLogViewerProxy() {
  const MavLinkConnectionSettings& settings = link_settings_;
  if (settings.logviewer_ip_address.empty()) {
    return false;
  }
  std::shared_ptr<MavLinkNode> viewer =
      createProxy("LogViewer", settings.logviewer_ip_address, settings.logviewer_ip_port,
                  settings.local_host_ip);
  if (!probeProxy(*viewer)) {
    dropProxy(viewer);
  }
  std::shared_ptr<MavLinkNode> viewer_out =
      createProxy("LogViewerOut", settings.logviewer_ip_address, settings.logviewer_ip_sport,
                  settings.local_host_ip);
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = vehicle();
  if (probeProxy(*viewer_out)) {
    if (peer) {
      // One forwarding object serves as both the received and the sent log on both links, so the
      // second proxy gets both directions.
      auto forward = std::make_shared<MavLinkForwardLog>(viewer_out);
      if (std::shared_ptr<MavLinkConnection> linked = peer->linkedConnection()) {
        linked->setReceivedLog(forward);
        linked->setSentLog(forward);
      }
      if (std::shared_ptr<MavLinkConnection> link = hilLink()) {
        link->setReceivedLog(forward);
        link->setSentLog(forward);
      }
    }
  } else {
    dropProxy(viewer_out);
  }
  // The lock is taken only to publish the finished nodes, since sendTelemetry reads
  // log_viewer_node_ under it. A failed probe stores null over an earlier node.
  std::lock_guard<std::mutex> lock(links_mutex_);
  log_viewer_node_ = viewer;
  log_viewer_out_node_ = viewer_out;
  return log_viewer_node_ != nullptr;
}

// Returns false without touching ground_control_node_ when no address is set, whereas a failed
// probe replaces it with null.
bool MavLinkMultirotorApi::createGroundControlProxy() {
  const MavLinkConnectionSettings& settings = link_settings_;
  if (settings.qgc_ip_address.empty()) {
    return false;
  }
  std::shared_ptr<MavLinkNode> station =
      createProxy("QGC", settings.qgc_ip_address, settings.qgc_ip_port, settings.local_host_ip);
  if (!probeProxy(*station)) {
    dropProxy(station);
  }
  std::lock_guard<std::mutex> lock(links_mutex_);
  ground_control_node_ = station;
  return ground_control_node_ != nullptr;
}

}  // namespace qalt
