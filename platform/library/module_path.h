#pragma once

#include <string>
#include <string_view>

// Where the running program and the loaded modules live, standing in for
// GetModuleFileName. Paths are absolute; folders carry no trailing slash
// (except the root, "/"). An empty text means the path could not be found.
namespace platform {

// The running program's file (/proc/self/exe, symbolic links resolved).
std::string ProgramPath();
std::string ProgramFolder();

// The file of the module (program or shared library) that contains the
// address; empty when the address lies in no loaded module.
std::string ModulePath(const void* address);
std::string ModuleFolder(const void* address);

// The module that contains the platform code. The platform is a static library
// linked into each deliverable, so this is the deliverable that calls it.
std::string CurrentModulePath();
std::string CurrentModuleFolder();

// The folder part of a path: "/a/b/c.so" -> "/a/b", "/c" -> "/", "c" -> "".
std::string FolderOf(std::string_view path);

}  // namespace platform
