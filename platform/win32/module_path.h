// Where a module of this process lives on disk, for the Windows builds: the program itself,
// the simulator library loader and the test helpers all find files beside their module.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// The full path of module hModule (nullptr: the executable); empty when it cannot be read
// or is longer than MAX_PATH.
std::wstring ModulePath(HMODULE hModule = nullptr);

// The folder part of strPath with its trailing separator; empty when it has none.
std::wstring FolderOf(std::wstring_view strPath);
