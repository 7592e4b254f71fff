#pragma once
// Where the programs keep their files, and how they write them.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistelo::paths {

using std::filesystem::path;

// "<message> (os error N)" for an errno value.
std::string os_error_text(int err);

// $XDG_DATA_HOME or ~/.local/share; else $XDG_CONFIG_HOME or ~/.config; none when no home.
std::optional<path> app_data_dir();                      // ... + "/vistelo"
std::optional<path> app_data_path(std::string_view name);  // ... + "/vistelo/<name>"

struct CacheRoot {
    path root;
    bool from_env = false;  // VISTELO_CACHE_DIR named it
};
// VISTELO_CACHE_DIR when it is an absolute path in valid UTF-8 (empty or relative values are
// treated as unset, so a clean-up can never run in the working directory); else the local
// app-data folder + "vistelo"; else the per-user temp folder. Creates nothing.
CacheRoot resolve_cache_root_info();
path resolve_cache_root();

// $TMPDIR or /tmp.
path system_temp_dir();
// "<tmp>/vistelo-<uid>", created 0700 on demand; refused when it is not our own folder.
std::expected<path, std::string> user_temp_dir();
// Its name, made or not.
path user_temp_path();

// Folder + name with exactly one "/" between them; the empty folder gives the name alone.
path join(const path& folder, std::string_view name);

// A path a user handed over, in the one form it is stored and compared in: a relative one
// taken from `base`, "." and ".." resolved by name (links are not followed, as a shell's `cd`
// does not), repeated and trailing "/" dropped. Empty stays empty; without an absolute base a
// relative path stays relative.
std::string absolute_normal(std::string_view given, std::string_view base);

// Makes the folder and its missing parents, each private (0700): what the programs keep is the
// user's alone.
std::expected<void, std::string> ensure_dir(const path& dir);
// As ensure_dir, but folders it creates get `mode` (before umask).
std::expected<void, std::string> ensure_dir_mode(const path& dir, mode_t mode);

// What a private folder must be besides this user's own and itself no link: the cache's may be
// read by others but written by no one else; the runtime folder is the user's alone (mode 0700).
enum class PrivateRule { no_other_writers, mode_0700 };

// Why `dir` is not a private folder by `rule`, none when it is; checked on the opened folder, so
// a swap after the check is seen. Every check of a private folder says why in these words:
// "<folder> belongs to another user", "... can be written by other users" (by mode_0700: "...
// has mode 0755, not 0700"), "... is a link", "... is not a folder", "... does not exist", or
// "<folder>: <the system's text>".
std::optional<std::string> private_folder_problem(const path& dir, PrivateRule rule);

// The folder `sub` ("thumbs", "automation-requests/handoffs"; empty: the folder itself) below
// `root`, used only when the root and every folder on the way are private by no_other_writers.
// Missing folders are made 0700 when `create` is set; a link in place of a folder below the
// root is removed (never followed) and made anew. Otherwise the error is the first folder's
// reason, as private_folder_problem words it.
std::expected<path, std::string> private_dir(const path& root, std::string_view sub, bool create = true);
// The same below the cache root: the only way the programs reach their cache folders.
std::expected<path, std::string> private_cache_dir(std::string_view sub = {}, bool create = true);

// From now on everything this process and the processes it starts create is the user's alone
// (umask 077), also what libraries make with the usual open modes (the web view's storage).
// Call once at start, before any thread.
void keep_created_files_private();
// The umask the user had before keep_created_files_private: a program started on the user's
// behalf (a browser for an outside link) runs with it.
mode_t user_umask();

// Takes away what group and others may do with this user's own folders (0700) and files
// (0600) from `root` down. Links are never followed and other users' entries never changed.
void make_tree_private(const path& root);

struct AtomicWriteOptions {
    // Replaces the target's extension to name the temp file: "tmp" -> state.tmp;
    // "ack.tmp" -> x.ack.ack.tmp for x.ack.json.
    std::string_view temp_extension = "tmp";
    bool fsync = false;              // flush the file and its folder before returning
    bool keep_mode = false;          // give the new file the mode of the file it replaces
    std::optional<mode_t> mode;      // mode of a new file (default 0600: the user's alone)
};

// The temp path the writer tries first: the target with its extension replaced.
path temp_path_for(const path& target, std::string_view temp_extension = "tmp");

// Writes `bytes` to a fresh temp file beside the target (created O_EXCL: an existing file of
// that name is never truncated; a clash gets "<stem>.<pid>-<n>.<ext>") and renames it over the
// target. On failure the target is unchanged and the temp file is gone.
std::expected<void, std::string> write_file_atomic(const path& target, std::string_view bytes,
                                                   const AtomicWriteOptions& options = {});

// Fills `out` from the kernel's random source, retrying after EINTR and short reads.
std::expected<void, std::string> random_bytes(std::span<unsigned char> out);

// Writes all of `bytes` to the descriptor, retrying after EINTR and short writes; 0, or the
// errno of the failure (EPIPE for a closed pipe when SIGPIPE is ignored).
int write_all(int fd, std::string_view bytes);
// The same for a socket, without SIGPIPE when the peer has gone (EPIPE is returned instead).
int send_all(int fd, std::string_view bytes);

// Whole-file read; the error is the system's text.
std::expected<std::string, std::string> read_file(const path& file);
// The same for inputs from outside: opened without waiting (links followed), anything but a
// regular file refused, and a file longer than `limit` bytes refused (EFBIG).
std::expected<std::string, std::string> read_regular_file(const path& file, std::size_t limit);
// As read_regular_file, for files that steer the programs (requests, hand-offs, answers): only
// a regular file of this user's own, and a link at its name is refused (ELOOP), never followed.
// Another user's file is refused with EACCES.
std::expected<std::string, std::string> read_own_regular_file(const path& file, std::size_t limit);

}  // namespace vistelo::paths
