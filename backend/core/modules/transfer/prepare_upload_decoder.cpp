// The prepare-upload body decoded as it is parsed (see bounded_decoder.h):
// the announcement's members, and for each file only its five members. A
// file that lacks one of them fails the announcement's check anyway, so it
// is not kept; the files are counted as they come and the parse stops at the
// first one beyond the limit.
#include <algorithm>
#include <array>

#include "backend/core/modules/transfer/models.h"
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"

namespace nivra::transfer {
namespace {

using jsonbody::BoundedDecoder;

// The shortest announcement of a file that passes the check:
// {"id":"a","fileName":"a","size":1,"fileType":"a","sha256":"a"}
constexpr std::size_t kShortestFile = 62;

enum Member { kTitle, kSession, kNonce, kFiles, kOtherMember };
enum Field { kId, kName, kSize, kType, kDigest, kOtherField };

Member MemberNamed(std::string_view name) {
  if (name == "title") return kTitle;
  if (name == "sessionId") return kSession;
  if (name == "nonce") return kNonce;
  if (name == "files") return kFiles;
  return kOtherMember;
}

Field FieldNamed(std::string_view name) {
  if (name == "id") return kId;
  if (name == "fileName") return kName;
  if (name == "size") return kSize;
  if (name == "fileType") return kType;
  if (name == "sha256") return kDigest;
  return kOtherField;
}

class PrepareUploadDecoder final : public BoundedDecoder {
 public:
  PrepareUploadDecoder(std::size_t textSize, std::size_t maxFiles) : textSize_(textSize), maxFiles_(maxFiles) {}

  Result<PrepareUploadRequest> Take() {
    if (std::ranges::any_of(wrongMember_, [](bool wrong) { return wrong; })) return Fail(ErrInvalidRequestFormat);
    if (filesWrong_) return Fail(ErrInvalidRequestFormat);
    if (filesIncomplete_) return Fail(ErrMandatoryParameter);
    return std::move(request_);
  }

 protected:
  bool OnKey(std::size_t depth, std::string& name) override {
    if (depth == 1) {
      member_ = MemberNamed(name);
      if (member_ == kFiles) StartFiles();
    } else if (depth == 3 && inFiles_) {
      field_ = FieldNamed(name);
    }
    return true;
  }

  bool OnValue(std::size_t depth, const Value& value) override {
    if (depth == 0) return false;
    if (depth == 1) return MemberValue(value);
    if (depth == 2 && inFiles_) {
      if (!CountFile()) return false;
      filesWrong_ = true;  // an entry that is not an object
    } else if (depth == 3 && inFiles_) {
      FieldValue(value);
    }
    return true;
  }

  Opening OnOpen(std::size_t depth, bool isObject) override {
    if (depth == 0) return isObject ? Opening::kEnter : Opening::kStop;
    if (depth == 1) {
      if (member_ == kFiles && !isObject) {
        inFiles_ = true;
        return Opening::kEnter;
      }
      if (member_ != kOtherMember) MarkMember(true);
      return Opening::kSkip;
    }
    if (depth == 2 && inFiles_) {
      if (!CountFile()) return Opening::kStop;
      if (!isObject) {
        filesWrong_ = true;
        return Opening::kSkip;
      }
      file_ = FileInfo{};
      fieldWrong_.fill(false);
      field_ = kOtherField;
      return Opening::kEnter;
    }
    if (depth == 3 && inFiles_ && field_ != kOtherField) fieldWrong_[field_] = true;
    return Opening::kSkip;
  }

  bool OnClose(std::size_t depth) override {
    if (depth == 1) inFiles_ = false;
    if (depth == 2 && inFiles_) EndFile();
    return true;
  }

 private:
  void MarkMember(bool wrong) {
    if (member_ == kFiles) {
      filesWrong_ = wrong;
    } else {
      wrongMember_[member_] = wrong;
    }
  }

  bool MemberValue(const Value& value) {
    switch (member_) {
      case kTitle:
      case kSession:
      case kNonce: {
        std::string& out = member_ == kTitle ? request_.Title : member_ == kSession ? request_.SessionID : request_.Nonce;
        MarkMember(!ReadString(value, out));
        break;
      }
      case kFiles:
        MarkMember(value.kind != Value::kNull);
        break;
      case kOtherMember:
        break;
    }
    return true;
  }

  static bool ReadString(const Value& value, std::string& out) {
    if (value.kind == Value::kString) {
      // A copy of the parser's token is as long as the text; the token's
      // own buffer may be twice that.
      out.assign(*value.text);
      return true;
    }
    out.clear();
    return value.kind == Value::kNull;
  }

  // A later "files" replaces an earlier one.
  void StartFiles() {
    request_.Files.clear();
    filesWrong_ = false;
    filesIncomplete_ = false;
    fileCount_ = 0;
  }

  bool CountFile() {
    if (++fileCount_ > maxFiles_) {
      failure_ = ErrTooManyFiles;
      return false;
    }
    return true;
  }

  void FieldValue(const Value& value) {
    switch (field_) {
      case kId:
        fieldWrong_[kId] = !ReadString(value, file_.ID);
        break;
      case kName:
        fieldWrong_[kName] = !ReadString(value, file_.FileName);
        break;
      case kType:
        fieldWrong_[kType] = !ReadString(value, file_.FileType);
        break;
      case kDigest:
        fieldWrong_[kDigest] = !ReadString(value, file_.SHA256);
        break;
      case kSize:
        fieldWrong_[kSize] = value.kind != Value::kNull && value.kind != Value::kInteger;
        file_.Size = value.kind == Value::kInteger ? value.integer : 0;
        break;
      case kOtherField:
        break;
    }
  }

  void EndFile() {
    if (std::ranges::any_of(fieldWrong_, [](bool wrong) { return wrong; })) {
      filesWrong_ = true;
      return;
    }
    if (file_.ID.empty() || file_.FileName.empty() || file_.Size == 0 || file_.SHA256.empty() ||
        file_.FileType.empty()) {
      filesIncomplete_ = true;
    }
    if (filesWrong_ || filesIncomplete_) return;
    if (request_.Files.capacity() == 0) {
      // Reserved once, for as many files as the text can hold, so that the
      // list never doubles: at most 168 bytes per 62 of text.
      request_.Files.reserve(std::min(maxFiles_, textSize_ / kShortestFile + 1));
    }
    request_.Files.push_back(std::move(file_));
  }

  const std::size_t textSize_;
  const std::size_t maxFiles_;
  PrepareUploadRequest request_;
  Member member_ = kOtherMember;
  std::array<bool, 3> wrongMember_{};
  bool inFiles_ = false;
  bool filesWrong_ = false;
  bool filesIncomplete_ = false;
  std::size_t fileCount_ = 0;
  FileInfo file_;
  Field field_ = kOtherField;
  std::array<bool, 5> fieldWrong_{};
};

}  // namespace

Result<PrepareUploadRequest> ParsePrepareUploadRequest(std::string_view text, std::size_t maxFiles) {
  PrepareUploadDecoder decoder(text.size(), maxFiles);
  if (auto parsed = decoder.Parse(text); !parsed) {
    if (parsed.error() == jsonbody::ErrMalformed) return Fail(ErrInvalidRequestFormat);
    return Fail(parsed.error());
  }
  return decoder.Take();
}

}  // namespace nivra::transfer
