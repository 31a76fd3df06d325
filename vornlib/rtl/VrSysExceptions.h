#pragma once
// The runtime layer's exception root and the exceptions of its conversions, files, streams
// and lists. The library's own exceptions derive from Exception through EVrException.

#include <exception>
#include <string>
#include <utility>

namespace vorn {

/// The platform's exception root. Every exception the library and the runtime layer raise
/// derives from it; it carries its message and nothing else.
class Exception : public std::exception {
public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  ~Exception() override;
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string AMessage) { FMessage = std::move(AMessage); }

private:
  std::string FMessage;
};

/// A text that does not convert to a number or date, or a Format argument of the wrong kind.
class EConvertError : public Exception {
  using Exception::Exception;
};
/// A file that cannot be opened or created.
class EFOpenError : public Exception {
  using Exception::Exception;
};
/// Reading or writing a file or stream failed.
class EInOutError : public Exception {
  using Exception::Exception;
};
class EReadError : public EInOutError {
  using EInOutError::EInOutError;
};
class EWriteError : public EInOutError {
  using EInOutError::EInOutError;
};
/// An index outside a list, or a duplicate refused by a sorted list.
class EListError : public Exception {
  using Exception::Exception;
};
class EStringListError : public EListError {
  using EListError::EListError;
};

} // namespace vorn
