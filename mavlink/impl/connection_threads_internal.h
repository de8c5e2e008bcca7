#ifndef MAVLINK_IMPL_CONNECTION_THREADS_INTERNAL_H_
#define MAVLINK_IMPL_CONNECTION_THREADS_INTERNAL_H_

#include <mutex>
#include <thread>
#include <utility>

namespace dadizuradu_impl {

// The reader and publisher threads of one connection. Starting and stopping may be called
// from any thread, the publisher's own included (a handler that closes or restarts its
// connection): a thread is never joined from itself, and one left running by such a close is
// detached at the next start.
class ConnectionThreads {
 public:
  // Starts the reader, then the publisher (each first detaching a thread of an earlier start
  // that is still joinable, with "thread was cleaned up!" in the library log at level -1).
  // Throws std::system_error when a thread cannot be made.
  template <typename Reader, typename Publisher>
  void start(Reader reader, Publisher publisher) {
    std::lock_guard<std::mutex> lock(mutex_);
    cleanUp(reader_);
    reader_ = std::thread(std::move(reader));
    cleanUp(publisher_);
    publisher_ = std::thread(std::move(publisher));
    publisher_id_ = publisher_.get_id();
  }

  // Joins the reader, then calls `wake_publisher` and joins the publisher; the calling
  // thread itself is left alone.
  template <typename Wake>
  void stop(Wake wake_publisher) {
    std::thread reader;
    std::thread publisher;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      takeUnlessSelf(reader_, reader);
      takeUnlessSelf(publisher_, publisher);
    }
    if (reader.joinable()) {
      reader.join();
    }
    if (publisher.joinable()) {
      wake_publisher();
      publisher.join();
    }
  }

  // True on the publisher thread of the latest start.
  bool onPublisher() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return publisher_id_ == std::this_thread::get_id();
  }

  ~ConnectionThreads() {
    // Only a thread that closed its own connection can be left; it ends on its own.
    if (reader_.joinable()) {
      reader_.detach();
    }
    if (publisher_.joinable()) {
      publisher_.detach();
    }
  }

 private:
  static void cleanUp(std::thread& thread);
  static void takeUnlessSelf(std::thread& from, std::thread& to) {
    if (from.joinable() && from.get_id() != std::this_thread::get_id()) {
      to = std::move(from);
    }
  }

  mutable std::mutex mutex_;
  std::thread reader_;
  std::thread publisher_;
  std::thread::id publisher_id_;
};

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_CONNECTION_THREADS_INTERNAL_H_
