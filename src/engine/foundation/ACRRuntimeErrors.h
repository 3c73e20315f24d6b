// The run-time errors that value arithmetic and text parsing raise besides
// EACRException: range check, integer overflow, division and conversion.
// Plain exception types: safe from any thread.
#pragma once

#include <stdexcept>
#include <string>

namespace acr {

// Base of the run-time errors; the SQL layer turns some of them into engine
// errors (a division failure becomes "Division error: %s" with this text).
class ERuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An integer result or argument outside the range of its type.
class ERangeError : public ERuntimeError {
 public:
  ERangeError() : ERuntimeError("Range check error") {}
};

// An integer result that does not fit its type.
class EIntOverflow : public ERuntimeError {
 public:
  EIntOverflow() : ERuntimeError("Integer overflow") {}
};

// Integer division or modulo by zero.
class EDivByZero : public ERuntimeError {
 public:
  EDivByZero() : ERuntimeError("Division by zero") {}
};

// Float division by zero.
class EZeroDivide : public ERuntimeError {
 public:
  EZeroDivide() : ERuntimeError("Floating point division by zero") {}
};

// A float result beyond the range of its type.
class EOverflow : public ERuntimeError {
 public:
  EOverflow() : ERuntimeError("Floating point overflow") {}
};

// A float operation without a defined result (0/0, NaN where a number is needed).
class EInvalidOp : public ERuntimeError {
 public:
  EInvalidOp() : ERuntimeError("Invalid floating point operation") {}
};

// Text that does not parse as the value asked for, or a date or time that does
// not exist.
class EConvertError : public ERuntimeError {
 public:
  explicit EConvertError(const std::string& message) : ERuntimeError(message) {}
};

}  // namespace acr
