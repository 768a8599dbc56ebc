// One call from the page, decoded from the JSON text a host received: the
// method, its arguments and the id the answer is matched with.
//
// The arguments may hold the user's password, so nothing of the call is left
// in memory once it is done: the text is parsed into storage that is wiped
// as it is freed (the parser's own scratch text included), and the strings
// of the decoded call are wiped when the call is destroyed. A host wipes the
// text it received itself, since it owns that buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nivra::platform::bridge {

class PageCall {
 public:
  // {"method": NAME, "args": [...], "id": ANY} with "args" and "id" optional
  // (no args: an empty list). Nothing when the text is not of that form.
  static std::optional<PageCall> Parse(std::string_view text);

  PageCall(PageCall&&) noexcept = default;
  PageCall& operator=(PageCall&&) noexcept = default;
  ~PageCall();

  const std::string& Method() const { return method_; }
  const nlohmann::json& Args() const { return args_; }
  // Null when the text had none.
  const nlohmann::json& Id() const { return id_; }
  bool HasId() const { return hasId_; }

 private:
  PageCall() = default;

  std::string method_;
  nlohmann::json args_;
  nlohmann::json id_;
  bool hasId_ = false;
};

// Zeroes every string in `value`, keys included, over its whole capacity.
void WipeStrings(nlohmann::json& value) noexcept;

}  // namespace nivra::platform::bridge
