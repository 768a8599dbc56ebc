#include "backend/core/modules/filestore/group_commit.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <span>
#include <stdexcept>
#include <vector>

#include "backend/core/modules/filestore/testing/store_watch.h"

namespace nivra::filestore::testing {
namespace {

struct Member {
  int id = 0;
  bool written = false;
  bool threw = false;
};

// A group commit whose second group's write throws; what it wrote is kept
// for the test, and shared with callers a hung group would leave behind.
struct Scene {
  explicit Scene(std::shared_ptr<StoreWatch> observer)
      : watch(std::move(observer)), commits([this](std::span<Member* const> group) { Write(group); }, watch.get()) {}

  void Write(std::span<Member* const> group) {
    std::vector<int> ids;
    for (const Member* member : group) ids.push_back(member->id);
    groups.push_back(ids);
    if (groups.size() == 1) {
      firstWrite.set_value();
      watch->WaitForWaiting(2);
    }
    if (groups.size() == 2) throw std::runtime_error("the vault is gone");
    for (Member* member : group) member->written = true;
  }

  void Commit(Member& member) {
    try {
      commits.Commit(member);
    } catch (const std::runtime_error&) {
      member.threw = true;
    }
  }

  std::shared_ptr<StoreWatch> watch;
  std::promise<void> firstWrite;
  std::vector<std::vector<int>> groups;  // in the order written
  std::array<Member, 4> members{Member{1}, Member{2}, Member{3}, Member{4}};
  GroupCommit<Member> commits;
};

// The exception of a group's write reaches every member of the group, the
// one that waited as well as the leader, and the group commit goes on: the
// next store leads a group of its own, written as usual.
TEST(GroupCommitTest, AWriteThatThrowsReachesEveryMemberAndTheNextGroupIsWritten) {
  auto watch = std::make_shared<StoreWatch>();
  auto scene = std::make_shared<Scene>(watch);
  {
    Callers callers(watch);
    callers.Start([scene] { scene->Commit(scene->members[0]); });
    // Members 2 and 3 arrive while the first group is written, so they
    // make the second group together.
    scene->firstWrite.get_future().wait();
    callers.Start([scene] { scene->Commit(scene->members[1]); });
    callers.Start([scene] { scene->Commit(scene->members[2]); });
    ASSERT_TRUE(callers.WaitForAll()) << "a member of the group whose write threw was never let go";
  }
  scene->Commit(scene->members[3]);

  ASSERT_EQ(scene->groups.size(), 3u);
  EXPECT_EQ(scene->groups[0], std::vector<int>{1});
  EXPECT_EQ(scene->groups[1].size(), 2u);
  EXPECT_EQ(scene->groups[2], std::vector<int>{4});
  EXPECT_EQ(watch->GroupsThrown(), 1u);
  for (const Member& member : scene->members) {
    SCOPED_TRACE(member.id);
    bool inFailedGroup = member.id == 2 || member.id == 3;
    EXPECT_EQ(member.threw, inFailedGroup);
    EXPECT_EQ(member.written, !inFailedGroup);
  }
}

}  // namespace
}  // namespace nivra::filestore::testing
