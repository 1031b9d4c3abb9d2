// Error values: text, an optional cause chain and typed payloads; result<T> carries one.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace quorvex {

// Cancellation and deadline expiry must be told apart from ordinary failures wherever
// they travel, so they are kinds of their own rather than texts to search for.
enum class errorKind { plain, canceled, deadlineExceeded };

class error {
 public:
  explicit error(std::string text, errorKind kind = errorKind::plain)
      : text_(std::move(text)), kind_(kind) {}

  static error canceled() { return error("context canceled", errorKind::canceled); }
  static error deadlineExceeded() {
    return error("context deadline exceeded", errorKind::deadlineExceeded);
  }

  // The full text, causes included ("context: cause").
  const std::string& text() const { return text_; }
  // The kind of this error or, for a wrapper, of the error it wraps.
  errorKind kind() const { return kind_; }
  bool isCanceled() const { return kind_ == errorKind::canceled; }
  bool isDeadline() const { return kind_ == errorKind::deadlineExceeded; }
  const error* cause() const { return cause_.get(); }

  // A new error reading "context: <this text>" that keeps this one as its cause.
  error wrap(std::string_view context) const;

  // Attaches a typed payload (such as a classified server failure).
  template <class T>
  error with(T payload) && {
    payload_ = std::make_shared<std::any>(std::move(payload));
    return std::move(*this);
  }
  template <class T>
  error with(T payload) const& {
    error copy = *this;
    return std::move(copy).with(std::move(payload));
  }

  // The first payload of type T on this error or along its causes.
  template <class T>
  const T* payload() const {
    for (const error* e = this; e != nullptr; e = e->cause()) {
      if (e->payload_) {
        if (const T* p = std::any_cast<T>(e->payload_.get())) return p;
      }
    }
    return nullptr;
  }

 private:
  std::string text_;
  errorKind kind_;
  std::shared_ptr<const error> cause_;
  std::shared_ptr<std::any> payload_;
};

template <class T = void>
using result = std::expected<T, error>;

inline std::unexpected<error> fail(std::string text) {
  return std::unexpected(error(std::move(text)));
}
inline std::unexpected<error> fail(error e) { return std::unexpected(std::move(e)); }

// "<what>: <strerror(errnum)>", the one place where errno becomes an error.
error systemError(std::string_view what, int errnum);

// Wraps the error of a failed result with context, passing success through.
template <class T>
result<T> wrapped(result<T> r, std::string_view context) {
  if (!r) return std::unexpected(r.error().wrap(context));
  return r;
}

}  // namespace quorvex
