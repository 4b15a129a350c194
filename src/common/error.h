// BridgeError: the error value of the lower layers (a kind plus a cause,
// shown as "{kind}: {cause}"), and Result<T, E>, the value-or-error type
// every module returns. Plain value types; no shared state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vb {

// The nine kinds, in their fixed order.
enum class ErrorKind { Io, Tls, Imap, Smtp, Resend, Parse, Config, Http, Json };

std::string_view kind_name(ErrorKind kind);

struct BridgeError {
  ErrorKind kind;
  std::string cause;

  // "{kind}: {cause}", for example "imap: login: NO bad password".
  std::string text() const;

  // A copy whose cause is "{context}: {cause}".
  BridgeError with_context(std::string_view context) const;

  friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

inline BridgeError io_error(std::string cause) { return {ErrorKind::Io, std::move(cause)}; }
inline BridgeError tls_error(std::string cause) { return {ErrorKind::Tls, std::move(cause)}; }
inline BridgeError imap_error(std::string cause) { return {ErrorKind::Imap, std::move(cause)}; }
inline BridgeError smtp_error(std::string cause) { return {ErrorKind::Smtp, std::move(cause)}; }
inline BridgeError resend_error(std::string cause) { return {ErrorKind::Resend, std::move(cause)}; }
inline BridgeError parse_error(std::string cause) { return {ErrorKind::Parse, std::move(cause)}; }
inline BridgeError config_error(std::string cause) { return {ErrorKind::Config, std::move(cause)}; }
inline BridgeError http_error(std::string cause) { return {ErrorKind::Http, std::move(cause)}; }
inline BridgeError json_error(std::string cause) { return {ErrorKind::Json, std::move(cause)}; }

// Wraps an error for construction of a failed Result: `return Err(e);`.
template <class E>
struct Err {
  // A constructor, so that `Err(e)` also compiles where parenthesised
  // aggregate initialisation is missing (clang before 16, for fuzzing).
  explicit Err(E e) : error(std::move(e)) {}
  E error;
};
template <class E>
Err(E) -> Err<E>;
Err(const char*) -> Err<std::string>;

// A value of T or an error of E. Small and explicit on purpose: check ok()
// (or the bool conversion) before value(), and error() only when failed.
template <class T, class E = BridgeError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class E2>
  Result(Err<E2> err) : v_(std::in_place_index<1>, E(std::move(err.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success or an error, with no value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class E2>
  Result(Err<E2> err) : err_(E(std::move(err.error))), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { return err_; }
  const E& error() const& { return err_; }

 private:
  E err_{};
  bool failed_ = false;
};

using Status = Result<void, BridgeError>;

}  // namespace vb
