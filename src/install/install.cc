/*
 * Resolves the executable and the directory first, returning at the first failure, then tries each
 * name in HashNames in turn, so one failed link does not stop the rest.
 */
#include "install/install.h"

#include <string>

#include "files/clean_path.h"
#include "hash/applets.h"
#include "install/author_config.h"
#include "os/fs.h"
#include "os/io.h"
#include "os/process.h"

namespace digestbox {

void InstallShortcut(std::string_view dir) {
  os::PathResult exe = os::GetExecutablePath();
  if (!exe.ok()) return;
  std::string link_dir;
  // An empty dir takes the other branch and means the working directory; "bin" under "/srv" gives
  // CleanPath("/srv/bin").
  if (!dir.empty() && dir[0] == '/') {
    link_dir = CleanPath(dir);
  } else {
    os::PathResult wd = os::WorkingDirectory();
    if (!wd.ok()) return;
    link_dir = CleanPath(wd.path + "/" + std::string(dir));
  }
  if (!os::IsDirectory(link_dir)) return;
  // back() needs a non-empty string, which the directory test ensures, since stat fails on an
  // empty path.
  if (link_dir.back() != '/') link_dir.push_back('/');
  for (std::string_view name : HashNames) {
    std::string link_path = link_dir + std::string(name);
    bool made = os::MakeHardLink(exe.path, link_path);
    os::Print("为 " + link_path + "\t<<===>>\t" + exe.path +
              (made ? " 创建了硬链接\n" : " 创建链接错误\n"));
  }
}

void AuthorInformation() {
  static constexpr std::string_view kSeparator = "----------------------------------------\n";
  os::Print("welcome to our website " + std::string(kAuthorUrl) + "\n");
  os::Print(kSeparator);
  os::Print("腾讯扣扣：" + std::string(kAuthorContact) + "\n");
  os::Print("电子邮箱：" + std::string(kAuthorEmail) + "\n");
  os::Print(kSeparator);
}

}  // namespace digestbox
