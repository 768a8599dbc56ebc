/*
 * Drives the transfer endpoints of a running receiver over HTTP and checks the answers, the
 * published events and the stored rows. A fixture first adjusts timing, clock or free space, then
 * starts the receiver and registers a session; the order matters because a test works against the
 * receiver as it was started. From there a batch is announced, held until the test accepts,
 * rejects or stops it in the user's place, and uploaded file by file with the transmission ids
 * from the answer. Requests that are held run on a thread of their own, while the test thread
 * watches the events and decides.
 */
#include "backend/core/modules/server/testing/receiver_fixture.h"
#include "backend/core/modules/transfer/progress.h"
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"
#include "backend/testsupport/largest_allocation.h"
#include "backend/testsupport/no_new_threads.h"

namespace nivra::transfer {
namespace {

using server::testing::ReceiverTest;
using server::testing::Sha256Hex;

// Starts a receiver that takes at most 100 bytes per file and 3 files per batch, and registers one
// session. The tests size their content around these two bounds, so changing them here changes
// what many of the cases below prove.
class TransferTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    StartReceiver(config::Config{100, 3, 53320});
    session_ = Register();
  }

  std::string session_;
};

// A decision wait short enough to run out while the test looks on, doing
// nothing.
class TransferTimeoutTest : public TransferTest {
 protected:
  // Calls ReceiverTest::SetUp and not TransferTest::SetUp, because the latter would start a
  // receiver before the shorter wait is set.
  void SetUp() override {
    ReceiverTest::SetUp();
    transferTiming_.decisionWait = std::chrono::milliseconds(300);
    StartReceiver(config::Config{100, 3, 53320});
    session_ = Register();
  }
};

// Each case breaks one thing in an otherwise valid announcement, so a 400 can be put down to that
// one field. The final count shows that none of them got as far as asking the user.
TEST_F(TransferTest, MalformedAnnouncementsAreRefusedWithoutWaiting) {
  auto valid = Announcement(session_, {{"a.txt", "aaa"}});
  auto with = [&](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json copy = valid;
    // Every copy gets a fresh nonce, since a nonce seen before is itself answered with 400 and
    // would hide the fault under test. The change runs after this line, so that the "no nonce"
    // case can still blank it.
    copy["nonce"] = "n-" + std::to_string(++nonces_);
    change(copy);
    return copy.dump();
  };
  const std::vector<std::pair<std::string, std::string>> cases{
      {"not json", "{"},
      {"size as text", with([](auto& j) { j["files"][0]["size"] = "3"; })},
      {"fractional size", with([](auto& j) { j["files"][0]["size"] = 1.5; })},
      {"zero size", with([](auto& j) { j["files"][0]["size"] = 0; })},
      {"no file id", with([](auto& j) { j["files"][0]["id"] = ""; })},
      {"no digest", with([](auto& j) { j["files"][0].erase("sha256"); })},
      {"no files", with([](auto& j) { j["files"] = nlohmann::json::array(); })},
      {"no session", with([](auto& j) { j["sessionId"] = ""; })},
      {"no nonce", with([](auto& j) { j["nonce"] = ""; })},
  };
  for (const auto& [name, body] : cases) {
    auto response = Send("POST", "/api/v1/prepare-upload", body);
    EXPECT_EQ(response.status, 400u) << name;
    EXPECT_EQ(response.body, "Invalid request format\n") << name;
  }
  EXPECT_EQ(CountEvents("prepare-upload-request"), 0u);
}

// The size limit counts per file and not per batch: files of 100, 100 and 1 bytes make 201
// together and still reach the user. A 403 therefore means that the limits were passed and the
// user said no, while a 413 comes without asking.
TEST_F(TransferTest, LimitsPassAtTheBoundAndRefuseAboveIt) {
  auto atBound = Announcement(session_, {{"a", std::string(100, 'a')}, {"b", std::string(100, 'b')}, {"c", "c"}});
  auto rejected = PrepareWith(atBound, [&] { EXPECT_TRUE(transferService_->RejectTransfer(session_)); });
  EXPECT_EQ(rejected.status, 403u);
  EXPECT_EQ(rejected.body, "Rejected\n");

  // The session outlives the rejection above. Were it gone, this announcement would be answered
  // with 401 and not with 413 for its fourth file.
  auto tooMany = Announcement(session_, {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}});
  EXPECT_EQ(Send("POST", "/api/v1/prepare-upload", tooMany.dump()).status, 413u);
  auto tooLarge = Announcement(session_, {{"big", std::string(101, 'x')}});
  auto response = Send("POST", "/api/v1/prepare-upload", tooLarge.dump());
  EXPECT_EQ(response.status, 413u);
  EXPECT_EQ(response.body, "Content too large\n");
}

TEST_F(TransferTest, AnnouncementsWaitForTheUserOnePerSession) {
  auto announcement = Announcement(session_, {{"a", std::string(10, 'a')}, {"b", std::string(20, 'b')},
                                              {"c", std::string(30, 'c')}});
  // The callback plays the user while the request is held open. It has to end in a decision, as
  // the request is otherwise answered only when the decision wait runs out.
  auto answer = PrepareWith(announcement, [&] {
    auto event = ctx_->WaitForEvent("prepare-upload-request");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload["totalFiles"], 3);
    EXPECT_EQ(event->payload["transferredFiles"], 0);
    // 10 + 20 + 30 bytes, the sum of the announced sizes; nothing has been sent yet.
    EXPECT_EQ(event->payload["totalSize"], 60);
    EXPECT_EQ(event->payload["files"][1]["fileName"], "b");
    // A second announcement of the session is turned away at once.
    auto second = Send("POST", "/api/v1/prepare-upload", Announcement(session_, {{"x", "x"}}).dump());
    EXPECT_EQ(second.status, 500u);
    EXPECT_EQ(second.body, "Failed to prepare upload\n");
    EXPECT_TRUE(transferService_->AcceptTransfer(session_));
  });
  ASSERT_EQ(answer.status, 200u);
  auto files = nlohmann::json::parse(answer.body)["files"];
  ASSERT_EQ(files.size(), 3u);
  // The answer repeats the sender's own file id beside the transmission id, which is how a sender
  // pairs the two for its uploads.
  EXPECT_EQ(files[0]["id"], "id-a");
  EXPECT_EQ(files[0]["transmissionId"].get<std::string>().size(), 36u);

  // A reused nonce is spent, whatever became of its announcement.
  EXPECT_EQ(Send("POST", "/api/v1/prepare-upload", announcement.dump()).status, 400u);
}

TEST_F(TransferTimeoutTest, AnUnansweredAnnouncementEndsAndCannotBeAcceptedLater) {
  // The empty callback decides nothing, so the request is held for the full 300 ms and then fails
  // with 500.
  auto answer = PrepareWith(Announcement(session_, {{"a", "a"}}), [] {});
  EXPECT_EQ(answer.status, 500u);
  // The announcement is gone with its wait. A late acceptance has to fail, because no sender is
  // left to receive the transmission ids.
  EXPECT_EQ(transferService_->AcceptTransfer(session_).error(), ErrAcceptTransfer);
  EXPECT_EQ(Send("POST", "/api/v1/prepare-upload", Announcement("not-a-session", {{"a", "a"}}).dump()).status, 401u);
}

TEST_F(TransferTest, EndingOneSessionLeavesAnotherSessionsAnnouncementWaiting) {
  std::string other = Register();
  // The request blocks until the user decides, so it runs on another thread and with its own
  // client, leaving the fixture's client free for the second session.
  auto otherAnswer = std::async(std::launch::async, [&] {
    testsupport::HttpsClient own(port_);
    return own.Send("POST", "/api/v1/prepare-upload", Announcement(other, {{"o", "o"}}).dump());
  });
  // Without this wait the other announcement might arrive only after the stop below, and the test
  // would pass without showing that a waiting announcement survives it.
  ASSERT_TRUE(ctx_->WaitForEvent("prepare-upload-request"));
  // Stopping answers the held request with 500, unlike a rejection, which gives 403.
  auto mine = PrepareWith(Announcement(session_, {{"m", "m"}}), [&] { EXPECT_TRUE(transferService_->StopTransfer(session_)); });
  EXPECT_EQ(mine.status, 500u);
  EXPECT_TRUE(transferService_->AcceptTransfer(other));
  EXPECT_EQ(otherAnswer.get()->status, 200u);
}

// Senders tell the refusals apart by their texts, which differ by endpoint:
// the upload's own is checked with the other upload refusals below.
TEST_F(TransferTest, ASessionThatIsNotCurrentIsRefusedInEachEndpointsOwnWords) {
  const std::string stranger = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    const char* method;
    std::string target, body, text;
  };
  const Case cases[] = {
      {"POST", "/api/v1/prepare-upload", Announcement(stranger, {{"a", "a"}}).dump(), "Invalid session ID\n"},
      {"POST", "/api/v1/close-connection", nlohmann::json{{"sessionId", stranger}}.dump(), "Invalid session ID\n"},
  };
  for (const Case& c : cases) {
    auto response = Send(c.method, c.target, c.body);
    EXPECT_EQ(response.status, 401u) << c.target;
    EXPECT_EQ(response.body, c.text) << c.target;
  }
  // An unknown session is turned away before the user hears of it.
  for (const auto& event : ctx_->Events()) EXPECT_NE(event.name, "prepare-upload-request");
}

// The rows share one batch and run in sequence, so their order is part of the test. "wrong
// transmission" uses up nonce n4 although it is refused, and the next row sends n4 with the right
// transmission id and gets 400: the nonce is checked, and spent, before the transmission id. The
// body above the limit comes last because it spends the transmission id that the earlier rows rely
// on.
TEST_F(TransferTest, UploadsAreCheckedInTheOrderOfTheProtocol) {
  const std::string a(50, 'a');
  const std::string b(60, 'b');
  auto ids = PrepareAccepted(Announcement(session_, {{"a", a}, {"b", b}}));
  const std::string ta = ids["id-a"];
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    unsigned status;
    std::string text;
  };
  // Builds the query by hand so that a row can leave a parameter empty or repeat a nonce.
  auto target = [&](const std::string& s, const std::string& t, const std::string& f, const std::string& n) {
    return "/api/v1/upload?sessionId=" + s + "&transmissionId=" + t + "&fileId=" + f + "&nonce=" + n;
  };
  const std::vector<Case> cases{
      {"missing transmission", target(session_, "", "id-a", "n1"), a, 400, "Missing required parameters\n"},
      {"unknown file", target(session_, ta, "id-z", "n2"), a, 404, "Transfer not found\n"},
      {"empty nonce", target(session_, ta, "id-a", ""), a, 400, "Invalid request\n"},
      {"other session", target("someone-else", ta, "id-a", "n3"), a, 401, "Invalid session\n"},
      {"wrong transmission", target(session_, "t-x", "id-a", "n4"), a, 401, "Invalid transmission ID\n"},
      {"reused nonce", target(session_, ta, "id-a", "n4"), a, 400, "Invalid request\n"},
      {"body above the limit", target(session_, ta, "id-a", "n5"), std::string(101, 'a'), 413, "Content too large\n"},
  };
  for (const Case& c : cases) {
    auto response = Send("PUT", c.target, c.body);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.text) << c.name;
  }
  // The transmission id was spent by the refused body.
  EXPECT_EQ(Upload(session_, ta, "id-a", a).status, 401u);
  // None of the refusals above, the late retry included, left a row behind.
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 0);
}

// A transmission id is good for one attempt, whether or not it succeeds. The retry carries the
// complete content and is still refused, and its text names the transmission and not the session:
// the batch lives on while this file can no longer be sent.
TEST_F(TransferTest, AFailedUploadSpendsItsTransmission) {
  const std::string a(50, 'a');
  auto ids = PrepareAccepted(Announcement(session_, {{"a", a}, {"b", "bb"}}));
  // Sends 40 of the 50 announced bytes, so the digest of what arrived differs from the announced
  // one.
  auto truncated = Upload(session_, ids["id-a"], "id-a", a.substr(0, 40));
  EXPECT_EQ(truncated.status, 406u);
  EXPECT_EQ(truncated.body, "File hash mismatch\n");
  auto retry = Upload(session_, ids["id-a"], "id-a", a);
  EXPECT_EQ(retry.status, 401u);
  EXPECT_EQ(retry.body, "Invalid transmission ID\n");
}

TEST_F(TransferTest, ABodyThatMatchesItsDigestButNotItsAnnouncedSizeFailsToStore) {
  auto announcement = Announcement(session_, {{"a", "abc"}});
  // Changed after the announcement was built, so the digest still belongs to the 3 bytes of "abc"
  // while the size claims 4. The digest check passes, and the size is what makes storing fail.
  announcement["files"][0]["size"] = 4;
  auto ids = PrepareAccepted(announcement);
  auto response = Upload(session_, ids["id-a"], "id-a", "abc");
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.body, "Failed to store file\n");
}

TEST_F(TransferTest, AFinishedBatchIsStoredInItsFolderAndEndsTheSession) {
  auto ids = PrepareAccepted(Announcement(session_, {{"a.txt", "alpha"}, {"b.txt", "beta"}}, "Trip"));
  auto first = Upload(session_, ids["id-a.txt"], "id-a.txt", "alpha");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, "{\"success\":true}\n");
  // A file already stored is answered with 409 as long as its batch is open. This has to come
  // before the upload of b.txt, which finishes the batch and ends the session.
  EXPECT_EQ(Upload(session_, ids["id-a.txt"], "id-a.txt", "alpha").status, 409u);
  EXPECT_EQ(Upload(session_, ids["id-b.txt"], "id-b.txt", "beta").status, 200u);

  auto folders = fileService_->GetStoredFolders();
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0].Name, "Trip");
  EXPECT_EQ((*folders)[0].FileCount, 2);
  EXPECT_FALSE(registrationService_->SessionIsValid(session_));
  // The session ended with the last file, so closing it afterwards is refused like closing an
  // unknown one.
  EXPECT_EQ(Send("POST", "/api/v1/close-connection", nlohmann::json{{"sessionId", session_}}.dump()).status, 401u);

  std::vector<std::string> order;
  for (const auto& event : ctx_->Events()) {
    // Keeps the events of single files and drops those of the batch. The repeated upload of a.txt
    // adds nothing to this list, so a 409 is given before the receiving is announced.
    if (event.name.starts_with("file-")) order.push_back(event.name + ":" + event.payload["fileId"].get<std::string>());
  }
  // The clock stands still: the batch's first read reports, no later one.
  EXPECT_EQ(order, (std::vector<std::string>{"file-receiving:id-a.txt", "file-progress:id-a.txt",
                                             "file-received:id-a.txt", "file-receiving:id-b.txt",
                                             "file-received:id-b.txt"}));
}

// The pause is measured from the last upload and not from the acceptance. The second upload comes
// 80 minutes after the acceptance but 40 after the first, so it passes; the third comes 46 minutes
// after the second and finds the session ended.
TEST_F(TransferTest, ABatchExpiresWhenUploadsPauseFor45Minutes) {
  auto ids = PrepareAccepted(Announcement(session_, {{"a", "a"}, {"b", "b"}, {"c", "c"}}));
  clock_->Advance(std::chrono::minutes(40));
  EXPECT_EQ(Upload(session_, ids["id-a"], "id-a", "a").status, 200u);
  clock_->Advance(std::chrono::minutes(40));
  EXPECT_EQ(Upload(session_, ids["id-b"], "id-b", "b").status, 200u);
  clock_->Advance(std::chrono::minutes(46));
  auto late = Upload(session_, ids["id-c"], "id-c", "c");
  EXPECT_EQ(late.status, 401u);
  EXPECT_EQ(late.body, "Invalid session\n");
  EXPECT_FALSE(registrationService_->SessionIsValid(session_));
}

// However busy, a batch ends at its lifetime (two hours here, ten by
// default): its files and its session are forgotten.
class BatchLifetimeTest : public TransferTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    transferTiming_.batchLifetime = std::chrono::hours(2);
    // Allows 4 files where the other fixtures allow 3: three uploads keep the batch busy and a
    // fourth file is still open when the lifetime runs out.
    StartReceiver(config::Config{100, 4, 53320});
    session_ = Register();
  }
};

TEST_F(BatchLifetimeTest, ABatchEndsAtItsLifetimeThoughUploadsKeepComing) {
  auto ids = PrepareAccepted(Announcement(session_, {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}}));
  for (const std::string name : {"a", "b", "c"}) {
    // Each gap of 38 minutes stays below the 45 minute pause, so the pause cannot be what ends
    // this batch. Three of them make 114 minutes.
    clock_->Advance(std::chrono::minutes(38));
    EXPECT_EQ(Upload(session_, ids["id-" + name], "id-" + name, name).status, 200u) << name;
  }
  // 114 + 5 = 119 minutes, one short of the two hours, and the batch is still there.
  clock_->Advance(std::chrono::minutes(5));
  EXPECT_TRUE(transferService_->GetTransfer("id-d"));
  EXPECT_TRUE(registrationService_->SessionIsValid(session_));
  // Two hours after the acceptance: nothing has touched the batch since, and
  // the first look finds it gone.
  clock_->Advance(std::chrono::minutes(1));
  // This lookup itself has to notice that the lifetime is over, and it ends the session as well,
  // as the check below shows. The late upload then gets 404 because its file is forgotten.
  auto gone = transferService_->GetTransfer("id-d");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), ErrTransferNotFound);
  EXPECT_FALSE(registrationService_->SessionIsValid(session_));
  auto late = Upload(session_, ids["id-d"], "id-d", "d");
  EXPECT_EQ(late.status, 404u);
  EXPECT_EQ(late.body, "Transfer not found\n");
}

// Accepting a batch costs no thread: it is accepted, and its files are
// stored, where no thread can be started at the acceptance.
TEST_F(TransferTest, ABatchIsAcceptedWhereNoThreadCanBeStarted) {
  // Both results are set inside the callback and read after it. `ran` stays false where the thread
  // ban could not be put in place, and `accepted` then says nothing.
  bool ran = false;
  Status accepted = Ok();
  auto announcement = Announcement(session_, {{"a", "alpha"}});
  auto response = PrepareWith(announcement, [&] {
    ran = testsupport::RunWithoutNewThreads([&] { accepted = transferService_->AcceptTransfer(session_); });
    // The request is still held if the acceptance was never tried. Rejecting it lets PrepareWith
    // return, so that the test can be skipped without sitting out the decision wait.
    if (!ran) (void)transferService_->RejectTransfer(session_);
  });
  // Has to come before the checks below, as the rejection above would make them fail with a 403.
  if (!ran) GTEST_SKIP() << "thread creation cannot be refused here (no seccomp filter)";
  ASSERT_TRUE(accepted);
  ASSERT_EQ(response.status, 200u) << response.body;
  auto files = nlohmann::json::parse(response.body)["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Upload(session_, files[0]["transmissionId"], "id-a", "alpha").status, 200u);
}

// A body that cannot be read, or whose session id is empty or not a text, gets 400; a well-formed
// id that no session has gets 401.
TEST_F(TransferTest, ClosingTheConnectionEndsTheBatch) {
  const std::vector<std::pair<std::string, unsigned>> refused{
      {"{", 400}, {R"({"sessionId": ""})", 400}, {R"({"sessionId": 5})", 400}, {R"({"sessionId": "nobody"})", 401}};
  for (const auto& [body, status] : refused) {
    EXPECT_EQ(Send("POST", "/api/v1/close-connection", body).status, status) << body;
  }
  EXPECT_EQ(Send("POST", "/api/v1/close-connection", "{}").body, "No sessionID\n");

  auto ids = PrepareAccepted(Announcement(session_, {{"a", "a"}, {"b", "b"}}));
  EXPECT_EQ(Upload(session_, ids["id-a"], "id-a", "a").status, 200u);
  // One of the two files is stored and one is open, so the event reports the transfer as ongoing.
  // Closing drops the batch, and the open file is then not found.
  auto closed = Send("POST", "/api/v1/close-connection", nlohmann::json{{"sessionId", session_}}.dump());
  EXPECT_EQ(closed.status, 200u);
  auto event = ctx_->WaitForEvent("close-connection");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["transferOngoing"], true);
  EXPECT_EQ(Upload(session_, ids["id-b"], "id-b", "b").status, 404u);
}

// Upload and lookup name a file by its id, so two live batches must not share one. The id is taken
// from the moment its batch is announced, stays taken while that batch runs, and is given back
// when it ends.
TEST_F(TransferTest, AFileIdBelongsToTheSessionThatAnnouncedIt) {
  std::string other = Register();
  auto refusedWith = [&](const nlohmann::json& announcement) {
    // Counted before and after the request, because the first batch has already published an event
    // of the same name.
    std::size_t before = CountEvents("prepare-upload-request");
    auto response = Send("POST", "/api/v1/prepare-upload", announcement.dump());
    EXPECT_EQ(response.status, 400u);
    EXPECT_EQ(response.body, "Invalid request format\n");
    EXPECT_EQ(CountEvents("prepare-upload-request"), before);
  };
  // Taken while the first batch waits for the user, and once it is accepted.
  auto mine = PrepareWith(Announcement(session_, {{"same", "first"}, {"mine", "mine"}}), [&] {
    refusedWith(Announcement(other, {{"same", "second"}}));
    EXPECT_TRUE(transferService_->AcceptTransfer(session_));
  });
  ASSERT_EQ(mine.status, 200u);
  std::map<std::string, std::string> ids;
  const auto answer = nlohmann::json::parse(mine.body);
  for (const auto& file : answer["files"]) ids[file["id"]] = file["transmissionId"];
  // One taken id is enough to refuse the whole announcement, even though the other id in it is
  // new.
  refusedWith(Announcement(other, {{"other", "other"}, {"same", "second"}}));

  // The other session's uploads of it are refused and change nothing.
  EXPECT_EQ(Upload(other, ids["id-same"], "id-same", "first").status, 401u);
  EXPECT_EQ(Upload(session_, ids["id-same"], "id-same", "first").status, 200u);
  // Ending the session that tried to use the id must not end the batch that owns it.
  EXPECT_EQ(Send("POST", "/api/v1/close-connection", nlohmann::json{{"sessionId", other}}.dump()).status, 200u);
  EXPECT_TRUE(registrationService_->SessionIsValid(session_));
  // The last open file of the batch, so this upload ends it and frees both ids for the step below.
  EXPECT_EQ(Upload(session_, ids["id-mine"], "id-mine", "mine").status, 200u);

  // Once that batch has ended the id is free again.
  std::string third = Register();
  auto theirs = PrepareAccepted(Announcement(third, {{"same", "third"}}));
  EXPECT_EQ(Upload(third, theirs["id-same"], "id-same", "third").status, 200u);
  // "same" and "mine" from the first batch and the third session's "same". The refused uploads
  // left no rows.
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 3);
}

// Receivers with limits of their own and a free space the test chooses.
class TransferLimitsTest : public ReceiverTest {
 protected:
  void Start(config::Config settings, std::uint64_t freeBytes) {
    free_ = freeBytes;
    // Reads `free_` at each call, so a test can change the free space while the receiver runs. An
    // empty `free_` stands for a reading that fails.
    freeSpace_ = [this]() -> Result<std::uint64_t> {
      if (!free_) return Fail(Error("no file system"));
      return *free_;
    };
    StartReceiver(settings);
    session_ = Register();
  }

  // The answer to an announcement of files of these sizes, refused at once
  // or rejected by the user once it waits.
  unsigned AnnounceSizes(const std::vector<std::int64_t>& sizes, const std::string& session = "") {
    nlohmann::json announcement = Announcement(session.empty() ? session_ : session, {});
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      announcement["files"].push_back({{"id", "f" + std::to_string(i)},
                                       {"fileName", "f"},
                                       {"size", sizes[i]},
                                       {"fileType", "text/plain"},
                                       {"sha256", std::string(64, 'a')}});
    }
    // Taken before the request starts; taken later, it could already include the new event, and
    // the loop would wait without rejecting.
    std::size_t seen = CountEvents("prepare-upload-request");
    auto answer = std::async(std::launch::async, [&] {
      testsupport::HttpsClient own(port_);
      auto response = own.Send("POST", "/api/v1/prepare-upload", announcement.dump());
      return response ? response->status : 0u;
    });
    // Polls every 5 ms because it is not known beforehand whether the request will be held. A
    // refusal ends the loop by itself, and a new event shows that a decision is needed.
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      if (CountEvents("prepare-upload-request") > seen) {
        EXPECT_TRUE(transferService_->RejectTransfer(announcement["sessionId"].get<std::string>()));
        // Counts the event as handled, so a further round before the response arrives does not
        // reject a second time, which would fail the expectation above.
        seen = CountEvents("prepare-upload-request");
      }
    }
    return answer.get();
  }

  std::optional<std::uint64_t> free_;
  std::string session_;
};

TEST_F(TransferLimitsTest, ABatchLargerThanTheFreeSpaceLessTheMarginIsRefused) {
  // Leaves exactly 150 bytes for batches once the margin is taken off: 100 + 50 fits, and 100 + 51
  // is refused.
  Start(config::Config{100, 3, 53320}, kFreeSpaceMargin + 150);
  EXPECT_EQ(AnnounceSizes({100, 50}), 403u);  // fits to the byte, so the user is asked
  auto refused = Send("POST", "/api/v1/prepare-upload", Announcement(session_, {{"a", std::string(100, 'a')},
                                                                                {"b", std::string(51, 'b')}}).dump());
  EXPECT_EQ(refused.status, 413u);
  EXPECT_EQ(refused.body, "Content too large\n");

  // What an accepted batch has still to send is taken already.
  const std::string content(100, 'c');
  // The accepted 100 bytes are set against the 150, which leaves 50 for others: 51 is refused and
  // 50 is passed on to the user.
  auto ids = PrepareAccepted(Announcement(session_, {{"big", content}}));
  std::string other = Register();
  EXPECT_EQ(AnnounceSizes({51}, other), 413u);
  EXPECT_EQ(AnnounceSizes({50}, other), 403u);
  EXPECT_EQ(Upload(session_, ids["id-big"], "id-big", content).status, 200u);
  // The stored file is no longer owed, so the full 150 bytes are open again. The reading itself is
  // fixed by the test and does not shrink with the upload.
  EXPECT_EQ(AnnounceSizes({100, 50}, other), 403u);

  // Without a reading the batch goes ahead; storing then fails on its own.
  free_.reset();
  EXPECT_EQ(AnnounceSizes({100}, other), 403u);
  // Less free space than the margin. Both are unsigned, so a plain subtraction would wrap to a
  // huge number here and let the batch through; even 1 byte has to be refused.
  free_ = kFreeSpaceMargin - 1;
  EXPECT_EQ(AnnounceSizes({1}, other), 413u);
  // The four announcements that ended in 403 and the accepted one. Those answered with 413 never
  // reached the user.
  EXPECT_EQ(CountEvents("prepare-upload-request"), 5u);
}

TEST_F(TransferLimitsTest, TheAnnouncementTellsTheFreeSpaceAsRead) {
  Start(config::Config{100, 3, 53320}, kFreeSpaceMargin + 12345);
  EXPECT_EQ(AnnounceSizes({100}), 403u);
  free_.reset();
  EXPECT_EQ(AnnounceSizes({100}), 403u);
  auto events = ctx_->Events();
  std::vector<nlohmann::json> told;
  for (const auto& event : events) {
    if (event.name == "prepare-upload-request") told.push_back(event.payload["freeSpace"]);
  }
  ASSERT_EQ(told.size(), 2u);
  // The figure shown to the user still contains the margin, unlike the one the batch is measured
  // against.
  EXPECT_EQ(told[0], kFreeSpaceMargin + 12345);
  // Unknown is said as such, not as a number that could mislead.
  EXPECT_TRUE(told[1].is_null());
}

// What the user is told of whom a batch comes from: the name the peer gave
// at registration, else its User-Agent, always as plain text of bounded
// length.
TEST_F(TransferTest, TheAnnouncementNamesItsSender) {
  const std::size_t most = registration::kPeerNameBytes;
  // A direction control is replaced by an underscore, while bytes beyond ASCII in the header are
  // dropped. The header text is split into two literals because the f of "fox" is a hex digit and
  // would otherwise be read as part of the escape before it.
  const struct {
    const char* what;
    nlohmann::json extra;
    std::map<std::string, std::string> headers;
    std::string sender;
  } cases[] = {
      {"a device name", {{"deviceName", "Anna's phone"}}, {{"User-Agent", "okhttp/4"}}, "Anna's phone"},
      {"a browser", {}, {{"User-Agent", "Mozilla/5.0 (X11; Linux) Firefox/128.0"}},
       "Mozilla/5.0 (X11; Linux) Firefox/128.0"},
      {"an empty name", {{"deviceName", ""}}, {{"User-Agent", "curl/8"}}, "curl/8"},
      {"direction controls", {{"deviceName", "ab\u202Egpj.exe"}}, {}, "ab_gpj.exe"},
      {"bytes beyond ASCII in the header", {}, {{"User-Agent", "Fire\xc3\xa9" "fox"}}, "Firefox"},
      {"a name cut inside a character", {{"deviceName", std::string(most - 1, 'x') + "\u00e9"}}, {},
       std::string(most - 1, 'x')},
  };
  for (const auto& c : cases) {
    // The sender is settled at registration, so each case needs a session of its own.
    std::string session = Register(c.extra, c.headers);
    std::size_t seen = CountEvents("prepare-upload-request");
    auto answer = PrepareWith(Announcement(session, {{"a", "a"}}),
                              [&] { EXPECT_TRUE(transferService_->RejectTransfer(session)); });
    EXPECT_EQ(answer.status, 403u) << c.what;
    auto event = ctx_->WaitForEvent("prepare-upload-request", seen);
    ASSERT_TRUE(event) << c.what;
    EXPECT_EQ(event->payload["sender"], c.sender) << c.what;
  }
}

// Three times kMost wraps in 64 bits to kMost - 2, which would look like a batch within all
// limits, so the sum has to be guarded at each step. {kMost, -kMost, 5} adds up to a harmless 5
// and is refused for its negative size instead. {kMost - 1, 1} reaches the largest value exactly
// and is allowed.
TEST_F(TransferLimitsTest, SizesThatOverflowTheirSumOrAreNegativeAreRefused) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  // Both limits are as high as their types go, so that neither the size of a single file nor the
  // disk can be the reason for a refusal.
  Start(config::Config{kMost, 3, 53320}, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(AnnounceSizes({kMost, kMost, kMost}), 413u);
  EXPECT_EQ(AnnounceSizes({kMost, 1}), 413u);
  EXPECT_EQ(AnnounceSizes({kMost, -kMost, 5}), 400u);
  EXPECT_EQ(AnnounceSizes({kMost - 1, 1}), 403u);
  EXPECT_EQ(CountEvents("prepare-upload-request"), 1u);
}

TEST_F(TransferLimitsTest, NoDiskHoldsTheLargestBatchTheSettingsAllow) {
  // Takes away the reading chosen by the test. The file below is as large as the settings allow,
  // so its 413 has to come from the free space, and the 1 byte file shows that the receiver is not
  // refusing everything.
  freeSpace_ = nullptr;
  StartReceiver(config::Config{std::int64_t{1} << 62, 3, 53320});
  session_ = Register();
  EXPECT_EQ(AnnounceSizes({std::int64_t{1} << 62}), 413u);
  EXPECT_EQ(AnnounceSizes({1}), 403u);
}

// Bodies sent before any session, against the receiver's own limits.
class TransferBodyTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    StartReceiver(config::kDefaultConfig);
  }
};

// Bodies made of many tiny JSON values are the costly ones to decode, since each value takes far
// more memory than its few characters. Each loop stops once at most eight bytes are left below the
// limit, and the peak is held to a multiple of the body's length.
TEST_F(TransferBodyTest, AnnouncementsCostASmallMultipleOfTheirSize) {
  const std::size_t limit = PrepareUploadBodyLimit(config::kDefaultConfig.MaxFileCount);
  std::string nestedObjects;
  while (nestedObjects.size() + 8 < limit) nestedObjects += R"({"a":)";
  std::string emptyArrays = R"({"files":[)";
  while (emptyArrays.size() + 8 < limit) emptyArrays += "[],";
  emptyArrays += "[]]}";
  std::string emptyEntries = R"({"files":[)";
  while (emptyEntries.size() + 8 < limit) emptyEntries += R"({"a":0},)";
  emptyEntries += "{}]}";
  const std::pair<std::string, unsigned> cases[] = {{nestedObjects, 400}, {emptyArrays, 400}, {emptyEntries, 413}};
  for (const auto& [body, status] : cases) {
    // Reset right before the request, so the building of the bodies above does not count towards
    // the peak.
    testsupport::ResetPeakAllocation();
    auto response = Send("POST", "/api/v1/prepare-upload", body);
    std::size_t growth = testsupport::PeakAllocationGrowth();
    EXPECT_EQ(response.status, status) << body.substr(0, 20);
    // The body, the decoding's share and the connection's buffers.
    EXPECT_LT(growth, 2 * jsonbody::DecodeCost(body.size())) << body.substr(0, 20);
    std::printf("%s…: %zu bytes answered with a peak of %zu\n", body.substr(0, 12).c_str(), body.size(), growth);
  }
  // One byte over the limit is answered with 413, though blanks alone would not be valid JSON
  // either.
  auto tooLarge = Send("POST", "/api/v1/prepare-upload", std::string(limit + 1, ' '));
  EXPECT_EQ(tooLarge.status, 413u);
  EXPECT_EQ(tooLarge.body, "Content too large\n");
  EXPECT_EQ(Send("POST", "/api/v1/close-connection", std::string(5 << 10, ' ')).status, 400u);
}

// Makes the longest body from values that are still acceptable. The characters \x01 and \x02 are
// written in JSON as six characters each, so a name of 255 bytes takes 1530 in the body, and the
// indentation of dump(4) adds more. If the body limit were worked out from the plain lengths, this
// announcement would be cut off.
TEST_F(TransferBodyTest, TheLargestLegitimateAnnouncementIsRead) {
  std::string session = Register();
  nlohmann::json files = nlohmann::json::array();
  for (std::int64_t i = 0; i < config::kDefaultConfig.MaxFileCount; ++i) {
    // The number in front keeps the ids distinct.
    files.push_back({{"id", std::to_string(i) + std::string(60, 'i')},
                     {"fileName", std::string(255, '\x01')},
                     {"size", 1},
                     {"fileType", "application/" + std::string(115, 'x')},
                     {"sha256", std::string(64, 'f')}});
  }
  nlohmann::json announcement{{"title", std::string(255, '\x02')}, {"sessionId", session}, {"nonce", "n-large"},
                              {"files", files}};
  std::size_t seen = CountEvents("prepare-upload-request");
  std::string body = announcement.dump(4);
  auto answer = std::async(std::launch::async, [&] {
    testsupport::HttpsClient own(port_);
    auto response = own.Send("POST", "/api/v1/prepare-upload", body);
    return response ? response->status : 0u;
  });
  auto event = ctx_->WaitForEvent("prepare-upload-request", seen, std::chrono::seconds(10));
  ASSERT_TRUE(event) << body.size() << " bytes";
  EXPECT_EQ(event->payload["totalFiles"], config::kDefaultConfig.MaxFileCount);
  EXPECT_TRUE(transferService_->RejectTransfer(session));
  // 403 and not 413 or 400: the whole body was read and understood, and the user's answer decided.
  EXPECT_EQ(answer.get(), 403u);
}


// A clock that moves by `step` each time it is read, so that a long upload,
// read in many pieces, takes many intervals of the progress throttle.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  // fetch_add returns the count before the increment, so with a step of 5 ms the reads give one
  // hour, one hour and 5 ms, and so on. The counter is atomic because server threads and the test
  // use the clock together, and mutable because Now is const.
  TimePoint Now() const override { return TimePoint(std::chrono::hours(1)) + step_ * reads_.fetch_add(1); }
  // Tells how often the clock was read without moving it, so a test can work out the time that has
  // passed.
  std::int64_t Reads() const { return reads_.load(); }

 private:
  const std::chrono::milliseconds step_;
  mutable std::atomic<std::int64_t> reads_{0};
};

class ProgressTest : public ReceiverTest {
 protected:
  // The clock has to be in place before the receiver starts. The limit of 4 MiB per file leaves
  // room for uploads long enough to be read in many pieces.
  void Start(std::shared_ptr<const platform::Clock> clock) {
    transferTiming_.clock = std::move(clock);
    StartReceiver(config::Config{4 << 20, 3, 53320});
    session_ = Register();
  }

  std::vector<nlohmann::json> Reports() {
    std::vector<nlohmann::json> reports;
    for (const auto& event : ctx_->Events()) {
      if (event.name == "file-progress") reports.push_back(event.payload);
    }
    return reports;
  }

  // Each report within its file and its batch.
  void ExpectWithinBounds(const std::map<std::string, std::int64_t>& sizes, std::int64_t total) {
    for (const auto& report : Reports()) {
      EXPECT_EQ(report["sessionId"], session_);
      EXPECT_EQ(report["batchTotal"], total);
      std::int64_t bytes = report["bytes"];
      EXPECT_GT(bytes, 0);
      // `at` throws for a file id outside the map, so a report about a file that is not expected
      // fails the test too.
      EXPECT_LE(bytes, sizes.at(report["fileId"]));
      // The batch count includes the bytes of the file being reported, so it can never be the
      // smaller one.
      EXPECT_GE(report["batchBytes"].get<std::int64_t>(), bytes);
      EXPECT_LE(report["batchBytes"].get<std::int64_t>(), total);
    }
  }

  std::string session_;
};

TEST_F(ProgressTest, ReportsAddUpAcrossTheFilesOfABatchAndKeepToTheirInterval) {
  auto clock = std::make_shared<SteppingClock>(std::chrono::milliseconds(5));
  Start(clock);
  const std::string a(std::size_t{1} << 20, 'a');
  const std::string b(std::size_t{512} << 10, 'b');
  auto ids = PrepareAccepted(Announcement(session_, {{"a", a}, {"b", b}}));
  // Read after the acceptance, so the reads spent on registering and announcing do not count as
  // upload time.
  const std::int64_t before = clock->Reads();
  EXPECT_EQ(Upload(session_, ids["id-a"], "id-a", a).status, 200u);
  EXPECT_EQ(Upload(session_, ids["id-b"], "id-b", b).status, 200u);
  const std::int64_t elapsedMs = (clock->Reads() - before) * 5;

  auto reports = Reports();
  ExpectWithinBounds({{"id-a", a.size()}, {"id-b", b.size()}}, a.size() + b.size());
  // One report at the first read, then at most one per interval.
  EXPECT_LE(static_cast<std::int64_t>(reports.size()), elapsedMs / kProgressInterval.count() + 1);
  ASSERT_GE(reports.size(), 3u) << "a 1.5 MiB upload spans " << elapsedMs << " ms of this clock";
  std::int64_t last = 0;
  for (const auto& report : reports) {
    // The uploads run one after the other, so each report on b comes after the whole of a: with
    // 1000 bytes of b read, the batch stands at 1048576 + 1000.
    std::int64_t earlier = report["fileId"] == "id-b" ? static_cast<std::int64_t>(a.size()) : 0;
    EXPECT_EQ(report["batchBytes"], earlier + report["bytes"].get<std::int64_t>()) << report.dump();
    EXPECT_GT(report["batchBytes"].get<std::int64_t>(), last);
    last = report["batchBytes"];
  }
}

TEST_F(ProgressTest, ParallelUploadsShareOneBatchCountAndOneThrottle) {
  Start(clock_);
  const std::vector<std::pair<std::string, std::string>> files{
      {"a", std::string(std::size_t{1} << 20, 'a')}, {"b", std::string(std::size_t{768} << 10, 'b')},
      {"c", std::string(std::size_t{512} << 10, 'c')}};
  auto ids = PrepareAccepted(Announcement(session_, files));
  std::vector<std::future<unsigned>> uploads;
  for (const auto& [name, content] : files) {
    uploads.push_back(std::async(std::launch::async, [&, name = name, content = content] {
      // A client for each thread, so that the uploads really overlap and do not queue on one
      // connection.
      testsupport::HttpsClient own(port_);
      std::string target = "/api/v1/upload?sessionId=" + session_ + "&transmissionId=" + ids["id-" + name] +
                           "&fileId=id-" + name + "&nonce=par-" + name;
      auto response = own.Send("PUT", target, content);
      return response ? response->status : 0u;
    }));
  }
  for (auto& upload : uploads) EXPECT_EQ(upload.get(), 200u);
  // 1024 + 768 + 512 KiB make 2304 in all. This has to run before the new registration below, as
  // the helper compares each report with the current `session_`.
  ExpectWithinBounds({{"id-a", 1 << 20}, {"id-b", 768 << 10}, {"id-c", 512 << 10}}, (1 << 20) + (1280 << 10));
  // The clock stood still: the three uploads together had one turn.
  EXPECT_EQ(Reports().size(), 1u);

  // The next batch has a throttle of its own.
  session_ = Register();
  auto next = PrepareAccepted(Announcement(session_, {{"d", "dd"}}));
  EXPECT_EQ(Upload(session_, next["id-d"], "id-d", "dd").status, 200u);
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[1]["batchBytes"], 2);
}

// A body's end asks for a turn as every read does: where it finds one, the
// file is reported whole before it is stored, and where it finds none, it
// adds no report, so that a batch of many small files keeps to the interval.
TEST_F(ProgressTest, ABodysEndReportsOnlyInATurnOfItsOwn) {
  // Every look at this clock finds the interval over.
  Start(std::make_shared<SteppingClock>(kProgressInterval));
  const std::string a(std::size_t{300} << 10, 'a');
  auto ids = PrepareAccepted(Announcement(session_, {{"a", a}}));
  EXPECT_EQ(Upload(session_, ids["id-a"], "id-a", a).status, 200u);
  std::vector<std::string> order;
  for (const auto& event : ctx_->Events()) {
    // Picks out the reports that show the full 300 KiB. The expected list allows one of them and
    // puts it before the storing, so the end of the body does not repeat a report already made.
    if (event.name == "file-progress" && event.payload["bytes"] == static_cast<std::int64_t>(a.size())) {
      order.push_back("whole");
    }
    if (event.name == "file-received") order.push_back("stored");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"whole", "stored"}));
}

TEST_F(ProgressTest, TheEndsOfManySmallBodiesAddNoReports) {
  Start(clock_);  // standing still: the batch's first read has the only turn
  std::vector<std::pair<std::string, std::string>> files;
  // Three files of 1 KiB, as many as a batch may have here. A report at each body's end would give
  // three or more where one is expected.
  for (int i = 0; i < 3; ++i) files.emplace_back("f" + std::to_string(i), std::string(1024, 'x'));
  auto ids = PrepareAccepted(Announcement(session_, files));
  for (const auto& [name, content] : files) {
    EXPECT_EQ(Upload(session_, ids["id-" + name], "id-" + name, content).status, 200u) << name;
  }
  EXPECT_EQ(Reports().size(), 1u);
}

}  // namespace
}  // namespace nivra::transfer
