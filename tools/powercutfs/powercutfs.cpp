// powercutfs: a FUSE passthrough, for tests only, that forgets whatever was
// not made durable when its power is cut.
//
//   powercutfs UNDERLYING MOUNTPOINT [fuse options]
//
// The underlying directory holds exactly what would be found on the disk
// after a power cut at this moment. Everything else lives in this process's
// memory (the whole tree and every file's content, read at mount time), and
// reads see it, as they would see the page cache.
//
// The model, with ext4 data=ordered as the reference:
// - fsync or fdatasync of a file makes its content, size, mode and times
//   durable. If the file has a durable name, the underlying file is written
//   then; if not, the synced content waits in memory for the name.
// - fsync of a directory makes its entries durable: every creation, rename
//   into it, unlink and rename out of it, as the directory stands now.
// - Stricter than ext4:
//   * a new file's name needs an fsync of its directory, even after the
//     file's own fsync (ext4 commits the name with the file's fsync, but does
//     not promise it);
//   * a file that gets its name durable without ever having been synced is
//     empty, whatever was written to it (no delayed-allocation luck, and no
//     auto_da_alloc flush on a rename over an existing file);
//   * an fsync of a directory whose own name is not durable yet makes
//     nothing durable;
//   * a rename between two directories needs both fsyncs: with only the
//     destination's, both names survive; with only the source's, neither.
//     (ext4 commits both sides in one journal transaction.)
//   * directories cannot be renamed (EXDEV), nothing here needs it.
// - Laxer than a real disk: unsynced changes are lost all together, never
//   kept in part; torn or partly written-back pages are not modelled.
// - Files whose name ends in "-shm" pass straight through to the underlying
//   directory, unbuffered: SQLite maps them with MAP_SHARED, which needs the
//   kernel's page cache (every other file is opened with direct_io so that
//   the kernel caches nothing behind this process's back), and SQLite
//   rebuilds their content from the WAL after a crash anyway. A -shm in a
//   directory not yet durable brings that directory onto the disk, empty
//   but for the -shm.
//
// Cutting the power: a write to /.powercut at the mount's root (done when
// the write returns), or SIGUSR1 (done before the next call or sync). From
// then on every call fails with EIO until the file system is unmounted.
// With --cut-at-sync N the power goes at the N-th sync (an fsync, fdatasync
// or directory fsync), before that sync makes anything durable, so a test
// can cut at each sync of a run in turn. Reading /.powercut gives the number
// of syncs so far.
//
// A sync writes to the underlying file only what changed since the last one:
// the range written to, and the size.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kControl = "/.powercut";

struct Node {
  bool dir = false;
  mode_t mode = 0;
  timespec atime{};
  timespec mtime{};
  std::string data;                          // what reads see
  std::optional<std::string> syncedPending;  // synced content still without a durable name
  // What changed since the last sync: the bytes written, and the smallest
  // size a truncation left (what lay beyond it must not come back).
  size_t dirtyFrom = SIZE_MAX;
  size_t dirtyTo = 0;
  size_t shrunkTo = SIZE_MAX;
  std::set<std::string> durablePaths;        // underlying paths (relative, "/a/b")
  std::map<std::string, std::shared_ptr<Node>> children;
};

std::string underlying;
std::shared_ptr<Node> root;
std::map<std::string, std::shared_ptr<Node>> durableIndex;  // underlying path -> node
std::map<uint64_t, std::shared_ptr<Node>> handles;
uint64_t nextHandle = 1;
bool powerCut = false;
volatile sig_atomic_t cutRequested = 0;
uint64_t syncCount = 0;
uint64_t cutAtSync = 0;  // 0: never by itself

void MarkWritten(Node& node, size_t from, size_t to) {
  node.dirtyFrom = std::min(node.dirtyFrom, from);
  node.dirtyTo = std::max(node.dirtyTo, to);
}

void Resize(Node& node, size_t size) {
  if (size < node.data.size()) node.shrunkTo = std::min(node.shrunkTo, size);
  node.data.resize(size);
}

void MarkClean(Node& node) {
  node.dirtyFrom = SIZE_MAX;
  node.dirtyTo = 0;
  node.shrunkTo = SIZE_MAX;
}

void CutPower() {
  powerCut = true;
  root.reset();
  handles.clear();
  durableIndex.clear();
}

bool Dead() {
  if (cutRequested && !powerCut) CutPower();
  return powerCut;
}

bool IsShm(const std::string& path) { return path.size() >= 4 && path.ends_with("-shm"); }
std::string Under(const std::string& path) { return underlying + path; }

std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string Join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

std::shared_ptr<Node> Find(const std::string& path) {
  if (path == "/") return root;
  auto node = root;
  size_t at = 1;
  while (node && at <= path.size()) {
    auto end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (!node->dir) return nullptr;
    auto it = node->children.find(path.substr(at, end - at));
    node = it == node->children.end() ? nullptr : it->second;
    at = end + 1;
  }
  return node;
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

bool ReadWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(got));
  ::close(fd);
  return got == 0;
}

bool WriteWhole(const std::string& path, const std::string& data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, mode & 07777);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::pwrite(fd, data.data() + done, data.size() - done, off_t(done));
    if (put <= 0) break;
    done += size_t(put);
  }
  bool ok = done == data.size() && ::ftruncate(fd, off_t(data.size())) == 0;
  ::close(fd);
  return ok;
}

std::shared_ptr<Node> Load(const std::string& path) {
  struct stat st{};
  if (::lstat(Under(path).c_str(), &st) != 0) return nullptr;
  auto node = std::make_shared<Node>();
  node->mode = st.st_mode;
  node->atime = st.st_atim;
  node->mtime = st.st_mtim;
  node->durablePaths.insert(path);
  if (S_ISDIR(st.st_mode)) {
    node->dir = true;
    for (const auto& entry : std::filesystem::directory_iterator(Under(path))) {
      std::string name = entry.path().filename();
      if (IsShm(name)) continue;
      if (auto child = Load(Join(path, name))) node->children[name] = child;
    }
  } else if (S_ISREG(st.st_mode)) {
    if (!ReadWhole(Under(path), node->data)) return nullptr;
  } else {
    return nullptr;  // nothing here needs links or devices
  }
  durableIndex[path] = node;
  return node;
}

void ApplyMetadata(const std::string& path, const Node& node) {
  ::chmod(Under(path).c_str(), node.mode & 07777);
  timespec times[2] = {node.atime, node.mtime};
  ::utimensat(AT_FDCWD, Under(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void ForgetDurable(const std::string& path) {
  for (auto it = durableIndex.lower_bound(path); it != durableIndex.end();) {
    if (it->first != path && !it->first.starts_with(path + "/")) break;
    it->second->durablePaths.erase(it->first);
    it = durableIndex.erase(it);
  }
}

int SyncDirectory(const std::shared_ptr<Node>& dir) {
  if (dir->durablePaths.empty()) return 0;
  const std::string dirPath = *dir->durablePaths.begin();
  // Names first, so that a rename inside the directory links before it unlinks.
  for (const auto& [name, node] : dir->children) {
    const std::string path = Join(dirPath, name);
    auto present = durableIndex.find(path);
    if (present != durableIndex.end() && present->second == node) continue;
    if (present != durableIndex.end()) {
      std::error_code ignored;
      std::filesystem::remove_all(Under(path), ignored);
      ForgetDurable(path);
    }
    if (node->dir) {
      // It may be there already, made for a -shm inside it.
      if (::mkdir(Under(path).c_str(), node->mode & 07777) != 0 && errno != EEXIST) return -errno;
    } else if (!node->durablePaths.empty()) {
      if (::link(Under(*node->durablePaths.begin()).c_str(), Under(path).c_str()) != 0) return -errno;
    } else {
      if (!WriteWhole(Under(path), node->syncedPending.value_or(""), node->mode)) return -EIO;
      node->syncedPending.reset();
      ApplyMetadata(path, *node);
    }
    node->durablePaths.insert(path);
    durableIndex[path] = node;
  }
  std::vector<std::string> gone;
  for (auto it = durableIndex.lower_bound(dirPath + (dirPath == "/" ? "" : "/")); it != durableIndex.end(); ++it) {
    const std::string& path = it->first;
    if (path == dirPath) continue;
    if (!path.starts_with(dirPath == "/" ? "/" : dirPath + "/")) break;
    if (Parent(path) != dirPath) continue;
    if (!dir->children.contains(Base(path))) gone.push_back(path);
  }
  for (const auto& path : gone) {
    std::error_code ignored;
    std::filesystem::remove_all(Under(path), ignored);
    ForgetDurable(path);
  }
  return 0;
}

// The underlying file holds what the last sync left; this brings it to the
// content now, through the changes recorded since.
bool WriteChanges(const std::string& path, Node& node) {
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const size_t size = node.data.size();
  bool ok = ::ftruncate(fd, off_t(std::min(node.shrunkTo, size))) == 0 && ::ftruncate(fd, off_t(size)) == 0;
  for (size_t done = node.dirtyFrom; ok && done < std::min(node.dirtyTo, size);) {
    ssize_t put = ::pwrite(fd, node.data.data() + done, std::min(node.dirtyTo, size) - done, off_t(done));
    ok = put > 0;
    if (ok) done += size_t(put);
  }
  ::close(fd);
  return ok;
}

int SyncFile(const std::shared_ptr<Node>& node) {
  if (node->durablePaths.empty()) {
    node->syncedPending = node->data;
    MarkClean(*node);
    return 0;
  }
  const std::string& path = *node->durablePaths.begin();
  if (!WriteChanges(Under(path), *node)) return -EIO;
  MarkClean(*node);
  ApplyMetadata(path, *node);
  return 0;
}

// Counts a sync, and cuts the power instead when it is the one chosen.
bool CutAtThisSync() {
  ++syncCount;
  if (cutAtSync == 0 || syncCount != cutAtSync) return false;
  CutPower();
  return true;
}

void FillStat(const Node& node, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = node.mode;
  st->st_nlink = node.dir ? 2 : 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_size = node.dir ? 4096 : off_t(node.data.size());
  st->st_blksize = 4096;
  st->st_blocks = (st->st_size + 511) / 512;
  st->st_atim = node.atime;
  st->st_mtim = node.mtime;
  st->st_ctim = node.mtime;
}

std::shared_ptr<Node> NodeOf(const char* path, fuse_file_info* fi) {
  if (fi && fi->fh) {
    auto it = handles.find(fi->fh);
    if (it != handles.end()) return it->second;
  }
  return Find(path);
}

// -shm files: straight to the underlying file, fh is its descriptor.
int ShmResult(int rc) { return rc < 0 ? -errno : rc; }

int OpGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (Dead()) return -EIO;
  if (std::strcmp(path, kControl) == 0) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    return 0;
  }
  if (IsShm(path)) return ShmResult(fi ? ::fstat(int(fi->fh), st) : ::lstat(Under(path).c_str(), st));
  auto node = NodeOf(path, fi);
  if (!node) return -ENOENT;
  FillStat(*node, st);
  return 0;
}

int OpReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (Dead()) return -EIO;
  auto node = Find(path);
  if (!node) return -ENOENT;
  if (!node->dir) return -ENOTDIR;
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
  for (const auto& [name, child] : node->children) fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
  if (DIR* d = ::opendir(Under(path).c_str())) {
    while (dirent* entry = ::readdir(d))
      if (IsShm(entry->d_name)) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(d);
  }
  return 0;
}

uint64_t NewHandle(const std::shared_ptr<Node>& node) {
  handles[nextHandle] = node;
  return nextHandle++;
}

int OpOpen(const char* path, fuse_file_info* fi) {
  if (Dead()) return -EIO;
  if (std::strcmp(path, kControl) == 0) {
    fi->direct_io = 1;
    fi->fh = 0;
    return 0;
  }
  if (IsShm(path)) {
    int fd = ::open(Under(path).c_str(), fi->flags & ~(O_CREAT | O_EXCL));
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
  }
  auto node = Find(path);
  if (!node) return -ENOENT;
  if (node->dir) return -EISDIR;
  if (fi->flags & O_TRUNC) {
    Resize(*node, 0);
    node->mtime = Now();
  }
  fi->direct_io = 1;
  fi->fh = NewHandle(node);
  return 0;
}

int OpCreate(const char* path, mode_t mode, fuse_file_info* fi) {
  if (Dead()) return -EIO;
  if (IsShm(path)) {
    // Its directory may not be durable yet; the -shm needs it on the disk.
    std::error_code ignored;
    std::filesystem::create_directories(Under(Parent(path)), ignored);
    int fd = ::open(Under(path).c_str(), fi->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
  }
  auto parent = Find(Parent(path));
  if (!parent) return -ENOENT;
  if (!parent->dir) return -ENOTDIR;
  auto& slot = parent->children[Base(path)];
  if (!slot) {
    slot = std::make_shared<Node>();
    slot->mode = S_IFREG | (mode & 07777);
    slot->atime = slot->mtime = Now();
  } else if (fi->flags & O_EXCL) {
    return -EEXIST;
  } else if (fi->flags & O_TRUNC) {
    Resize(*slot, 0);
  }
  parent->mtime = Now();
  fi->direct_io = 1;
  fi->fh = NewHandle(slot);
  return 0;
}

int OpRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (Dead()) return -EIO;
  if (IsShm(path)) return ShmResult(int(::pread(int(fi->fh), buffer, size, offset)));
  if (std::strcmp(path, kControl) == 0) {
    const std::string count = std::to_string(syncCount) + "\n";
    if (size_t(offset) >= count.size()) return 0;
    size_t length = std::min(size, count.size() - size_t(offset));
    std::memcpy(buffer, count.data() + offset, length);
    return int(length);
  }
  auto node = NodeOf(path, fi);
  if (!node) return -ENOENT;
  if (size_t(offset) >= node->data.size()) return 0;
  size_t count = std::min(size, node->data.size() - size_t(offset));
  std::memcpy(buffer, node->data.data() + offset, count);
  return int(count);
}

int OpWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (Dead()) return -EIO;
  if (std::strcmp(path, kControl) == 0) {
    CutPower();
    return int(size);
  }
  if (IsShm(path)) return ShmResult(int(::pwrite(int(fi->fh), buffer, size, offset)));
  auto node = NodeOf(path, fi);
  if (!node) return -ENOENT;
  if (fi->flags & O_APPEND) offset = off_t(node->data.size());
  if (node->data.size() < size_t(offset) + size) node->data.resize(size_t(offset) + size);
  std::memcpy(node->data.data() + offset, buffer, size);
  MarkWritten(*node, size_t(offset), size_t(offset) + size);
  node->mtime = Now();
  return int(size);
}

int OpTruncate(const char* path, off_t size, fuse_file_info* fi) {
  if (Dead()) return -EIO;
  if (std::strcmp(path, kControl) == 0) return 0;
  if (IsShm(path)) return ShmResult(fi ? ::ftruncate(int(fi->fh), size) : ::truncate(Under(path).c_str(), size));
  auto node = NodeOf(path, fi);
  if (!node) return -ENOENT;
  if (node->dir) return -EISDIR;
  Resize(*node, size_t(size));
  node->mtime = Now();
  return 0;
}

int OpFsync(const char* path, int, fuse_file_info* fi) {
  if (Dead()) return -EIO;
  if (IsShm(path)) return ShmResult(::fsync(int(fi->fh)));
  if (std::strcmp(path, kControl) == 0) return 0;
  auto node = NodeOf(path, fi);
  if (!node) return -ENOENT;
  if (CutAtThisSync()) return -EIO;
  return SyncFile(node);
}

int OpFsyncdir(const char* path, int, fuse_file_info*) {
  if (Dead()) return -EIO;
  auto node = Find(path);
  if (!node) return -ENOENT;
  if (!node->dir) return -ENOTDIR;
  if (CutAtThisSync()) return -EIO;
  return SyncDirectory(node);
}

int OpFlush(const char*, fuse_file_info*) { return Dead() ? -EIO : 0; }

int OpRelease(const char* path, fuse_file_info* fi) {
  if (IsShm(path)) {
    ::close(int(fi->fh));
    return 0;
  }
  handles.erase(fi->fh);
  return 0;
}

int OpUnlink(const char* path) {
  if (Dead()) return -EIO;
  if (IsShm(path)) return ShmResult(::unlink(Under(path).c_str()));
  auto parent = Find(Parent(path));
  if (!parent) return -ENOENT;
  auto it = parent->children.find(Base(path));
  if (it == parent->children.end()) return -ENOENT;
  if (it->second->dir) return -EISDIR;
  parent->children.erase(it);
  parent->mtime = Now();
  return 0;
}

int OpMkdir(const char* path, mode_t mode) {
  if (Dead()) return -EIO;
  auto parent = Find(Parent(path));
  if (!parent) return -ENOENT;
  if (!parent->dir) return -ENOTDIR;
  auto& slot = parent->children[Base(path)];
  if (slot) return -EEXIST;
  slot = std::make_shared<Node>();
  slot->dir = true;
  slot->mode = S_IFDIR | (mode & 07777);
  slot->atime = slot->mtime = parent->mtime = Now();
  return 0;
}

int OpRmdir(const char* path) {
  if (Dead()) return -EIO;
  auto parent = Find(Parent(path));
  if (!parent) return -ENOENT;
  auto it = parent->children.find(Base(path));
  if (it == parent->children.end()) return -ENOENT;
  if (!it->second->dir) return -ENOTDIR;
  if (!it->second->children.empty()) return -ENOTEMPTY;
  parent->children.erase(it);
  parent->mtime = Now();
  return 0;
}

int OpRename(const char* from, const char* to, unsigned int flags) {
  if (Dead()) return -EIO;
  if (flags != 0) return -EINVAL;
  if (IsShm(from) != IsShm(to)) return -EXDEV;
  if (IsShm(from)) return ShmResult(::rename(Under(from).c_str(), Under(to).c_str()));
  auto fromParent = Find(Parent(from));
  auto toParent = Find(Parent(to));
  if (!fromParent || !toParent) return -ENOENT;
  if (!toParent->dir) return -ENOTDIR;
  auto it = fromParent->children.find(Base(from));
  if (it == fromParent->children.end()) return -ENOENT;
  auto node = it->second;
  if (node->dir) return -EXDEV;
  auto target = toParent->children.find(Base(to));
  if (target != toParent->children.end() && target->second->dir) return -EISDIR;
  if (target != toParent->children.end() && target->second == node) return 0;
  fromParent->children.erase(it);
  toParent->children[Base(to)] = node;
  fromParent->mtime = toParent->mtime = Now();
  return 0;
}

int OpChmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (Dead()) return -EIO;
  if (IsShm(path)) return ShmResult(::chmod(Under(path).c_str(), mode));
  auto node = NodeOf(path, fi);
  if (!node) return -ENOENT;
  node->mode = (node->mode & S_IFMT) | (mode & 07777);
  return 0;
}

int OpUtimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
  if (Dead()) return -EIO;
  if (IsShm(path)) return ShmResult(::utimensat(AT_FDCWD, Under(path).c_str(), tv, 0));
  auto node = NodeOf(path, fi);
  if (!node) return -ENOENT;
  timespec now = Now();
  auto pick = [&](const timespec& t, timespec& out) {
    if (t.tv_nsec == UTIME_OMIT) return;
    out = t.tv_nsec == UTIME_NOW ? now : t;
  };
  pick(tv[0], node->atime);
  pick(tv[1], node->mtime);
  return 0;
}

int OpStatfs(const char*, struct statvfs* st) {
  if (Dead()) return -EIO;
  return ShmResult(::statvfs(underlying.c_str(), st));
}

void* OpInit(fuse_conn_info*, fuse_config* cfg) {
  // The kernel must ask for every name and size: they change with a cut.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->hard_remove = 1;
  cfg->use_ino = 0;
  return nullptr;
}

void OnSigusr1(int) { cutRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: powercutfs UNDERLYING MOUNTPOINT [--cut-at-sync N] [fuse options]\n");
    return 2;
  }
  int firstFuseOption = 3;
  if (argc >= 5 && std::strcmp(argv[3], "--cut-at-sync") == 0) {
    char* end = nullptr;
    cutAtSync = std::strtoull(argv[4], &end, 10);
    if (*end != '\0' || cutAtSync == 0) {
      std::fprintf(stderr, "powercutfs: --cut-at-sync needs a number from 1\n");
      return 2;
    }
    firstFuseOption = 5;
  }
  std::error_code error;
  auto canonical = std::filesystem::canonical(argv[1], error);
  if (error || !std::filesystem::is_directory(canonical)) {
    std::fprintf(stderr, "powercutfs: %s is not a directory\n", argv[1]);
    return 2;
  }
  underlying = canonical.string();
  if (underlying == "/") underlying.clear();
  root = Load("/");
  if (!root) {
    std::fprintf(stderr, "powercutfs: cannot read %s\n", argv[1]);
    return 2;
  }

  struct sigaction action{};
  action.sa_handler = OnSigusr1;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGUSR1, &action, nullptr);

  fuse_operations ops{};
  ops.getattr = OpGetattr;
  ops.readdir = OpReaddir;
  ops.open = OpOpen;
  ops.create = OpCreate;
  ops.read = OpRead;
  ops.write = OpWrite;
  ops.truncate = OpTruncate;
  ops.fsync = OpFsync;
  ops.fsyncdir = OpFsyncdir;
  ops.flush = OpFlush;
  ops.release = OpRelease;
  ops.unlink = OpUnlink;
  ops.mkdir = OpMkdir;
  ops.rmdir = OpRmdir;
  ops.rename = OpRename;
  ops.chmod = OpChmod;
  ops.utimens = OpUtimens;
  ops.statfs = OpStatfs;
  ops.init = OpInit;

  // Single-threaded and in the foreground: the model has no locks, and the
  // test that started it owns the process.
  std::vector<char*> args = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s")};
  for (int i = firstFuseOption; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(int(args.size()), args.data(), &ops, nullptr);
}
