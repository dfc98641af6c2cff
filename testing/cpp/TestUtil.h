#pragma once
// Helpers shared by the C++ tests.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace testutil {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents on scope exit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Changes the working directory for the scope (the bridge writes some files
// relative to it); restores the previous one on exit.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();

private:
    std::string old_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string ReadFile(const std::string& path);            // whole file; "" when missing
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// Polls `done` every few milliseconds until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace testutil
