/*
 * Implements TlsStream over a tls::Session back end, which only transforms bytes while this code
 * moves them over the TcpConnection. Connect drives the handshake: it gives the session what the
 * connection received, sends what the session produced, and repeats until Done, a failure, a stop
 * request or the deadline. Only after Done do the connection and session move into the stream.
 * From then on, Receive decrypts pieces on demand into received_ and hands them out over several
 * calls. SendAll and Close queue records in pending_, and SendPending flushes them.
 */
#include "platform/tls_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/tls_session.h"

namespace platform {
namespace {

// A whole record at most; the back ends keep what a read cuts off.
constexpr std::size_t kReadPiece = 16 * 1024 + 512;
// How often a handshake looks at the caller's stop request.
constexpr int kStopPollMs = 50;

using Clock = std::chrono::steady_clock;

// Clamps at 0 once the deadline has passed, and callers treat 0 as timed out. A deadline 30 ms
// ahead gives 30.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

TlsError Fail(TlsFailure failure, std::string text) { return TlsError{failure, std::move(text)}; }

}  // namespace

namespace tls {

std::string UntrustedText(const std::string& host, const std::string& reason) {
  return "the certificate of " + host + " is not trusted: " + reason;
}

std::string WrongHostText(const std::string& host) {
  return "the certificate is not valid for the host name " + host;
}

}  // namespace tls

TlsStream::TlsStream() = default;
TlsStream::~TlsStream() = default;
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;

// The error is reset first, so a success leaves failure None. Every failure path returns the
// still-empty default stream, which has no session, so it is invalid.
TlsStream TlsStream::Connect(TcpConnection connection, const std::string& host, int timeoutMs,
                             const std::atomic<int>* stop, TlsError* error) {
  *error = TlsError{};
  TlsStream stream;
  std::unique_ptr<tls::Session> session = tls::NewClientSession(host, error);
  if (!session) return stream;
  // One deadline for the whole handshake, not one per read.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string input, output;
  char piece[kReadPiece];
  for (;;) {
    output.clear();
    // On the first pass `input` is empty, which starts the handshake. After that it holds exactly
    // one received piece.
    const tls::Step step = session->Handshake(input, &output, error);
    // Handshake takes every byte, so nothing may be fed twice.
    input.clear();
    // A failing back end may have an alert for the peer; it is sent, but
    // the failure is what counts.
    const bool sent = output.empty() || connection.SendAll(output.data(), output.size());
    if (step == tls::Step::Failed) return stream;
    if (!sent) {
      *error = Fail(TlsFailure::Handshake, "the connection failed during the TLS handshake");
      return stream;
    }
    if (step == tls::Step::Done) break;
    if (step == tls::Step::Closed) {
      *error = Fail(TlsFailure::Handshake, "the server ended the TLS handshake");
      return stream;
    }
    // Each wait lasts at most kStopPollMs, so *stop is looked at between waits. With a 1000 ms
    // timeout that is about 20 receives before MsLeft reaches 0. A receive time-out just loops. A
    // result of 0 or less means the peer closed or the connection failed.
    while (input.empty()) {
      if (stop && stop->load() != 0) {
        *error = Fail(TlsFailure::Stopped, "stopped during the TLS handshake");
        return stream;
      }
      const int left = MsLeft(deadline);
      if (left == 0) {
        *error = Fail(TlsFailure::TimedOut, "no TLS handshake within " + std::to_string(timeoutMs / 1000) + " s");
        return stream;
      }
      const int n = connection.Receive(piece, sizeof piece, std::min(left, kStopPollMs));
      if (n == kReceiveTimedOut) continue;
      if (n <= 0) {
        *error = Fail(TlsFailure::Handshake, "the server closed the connection during the TLS handshake "
                                             "(does it speak https on this port?)");
        return stream;
      }
      input.assign(piece, static_cast<std::size_t>(n));
    }
  }
  stream.connection_ = std::move(connection);
  stream.session_ = std::move(session);
  // Records that came with the handshake's last flight.
  output.clear();
  // Empty input feeds nothing and only reads what the session already holds. Only Failed discards
  // the stream. Any answer the protocol needs waits in pending_ until the next Receive or SendAll.
  if (stream.session_->Decrypt({}, &stream.received_, &output) == tls::Step::Failed) {
    *error = Fail(TlsFailure::Handshake, "the server's first record failed its check");
    return TlsStream();
  }
  stream.pending_ = std::move(output);
  return stream;
}

// pending_ is cleared even when the send fails, so those bytes are dropped and not retried.
bool TlsStream::SendPending(int* error) {
  if (pending_.empty()) return true;
  const bool sent = connection_.SendAll(pending_.data(), pending_.size(), error);
  pending_.clear();
  return sent;
}

int TlsStream::Receive(char* buffer, size_t size, int timeoutMs, int* error) {
  if (error) *error = 0;
  if (!session_) return -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char piece[kReadPiece];
  // Refills only once every byte was given out. A 16 KiB record read in 1000-byte pieces serves 17
  // calls with a single network read. Pending answers go out before waiting. closed_ is checked
  // only after the buffered text is used up, so the peer's last text still arrives before the 0. A
  // Decrypt that completes no record loops for more input.
  while (receivedAt_ == received_.size()) {
    received_.clear();
    receivedAt_ = 0;
    if (!SendPending(error)) return -1;
    if (closed_) return 0;
    const int left = MsLeft(deadline);
    if (left == 0) return kReceiveTimedOut;
    const int n = connection_.Receive(piece, sizeof piece, left, error);
    // The connection's own result is passed on: 0, kReceiveTimedOut or a negative error.
    if (n <= 0) return n;
    const tls::Step step =
        session_->Decrypt(std::string_view(piece, static_cast<std::size_t>(n)), &received_, &pending_);
    if (step == tls::Step::Failed) return -1;
    if (step == tls::Step::Closed) closed_ = true;
  }
  const std::size_t count = std::min(size, received_.size() - receivedAt_);
  std::memcpy(buffer, received_.data() + receivedAt_, count);
  receivedAt_ += count;
  return static_cast<int>(count);
}

bool TlsStream::SendAll(const char* data, size_t size, int* error) {
  if (error) *error = 0;
  // Records are appended after anything already pending, so queued protocol answers go out first.
  if (!session_ || !session_->Encrypt(std::string_view(data, size), &pending_)) return false;
  return SendPending(error);
}

// The closing alert is sent without checking the result. Resetting session_ makes valid() false,
// so later Receive and SendAll calls fail.
void TlsStream::Close() {
  if (session_) {
    session_->Shutdown(&pending_);
    SendPending(nullptr);
  }
  session_.reset();
  connection_.Close();
  received_.clear();
  receivedAt_ = 0;
  closed_ = false;
}

}  // namespace platform
