#pragma once
// A writer of a live log for the monitoring tests: appends numbered records ("N wordN text of
// line") at a steady rate from a thread of its own. Every tenth record is a multi-line record
// whose two continuation lines follow its first line a moment later, in a write of their own, so
// that a reader often finds the record's first line alone at the end of the file.
//
// Between two records the writer carries out the file operations a test asks for (rotation by
// rename, copytruncate, deletion), the way a logging library and a rotation tool do them; a
// request returns once it is done. Records are numbered across all files the writer writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace lmtest {

class LiveLogWriter {
public:
    enum class Op { None, RenameRotate, CopyTruncate, DeleteRecreate };

    LiveLogWriter(std::string path, int recordsPerSecond) : path_(std::move(path)), rate_(recordsPerSecond) {}
    ~LiveLogWriter() { stop(); }
    LiveLogWriter(const LiveLogWriter&) = delete;
    LiveLogWriter& operator=(const LiveLogWriter&) = delete;

    static bool isMultiLine(int n) { return n % 10 == 0; }
    static const char* continuation() { return "    continued line of the record\n"; }

    bool start() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        if (!thread_.joinable()) return;
        running_ = false;
        wake_.notify_all();
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Done by the writer between two records; returns once done.
    void request(Op op) {
        std::unique_lock<std::mutex> l(mu_);
        op_ = op;
        done_.wait(l, [this] { return op_ == Op::None || !running_; });
    }

    int written() const { return written_.load(); }
    const std::string& path() const { return path_; }

private:
    void run() {
        using namespace std::chrono;
        const int perTick = rate_ / 200 > 0 ? rate_ / 200 : 1; // a tick every 5 ms
        auto next = steady_clock::now();
        while (running_) {
            for (int i = 0; i < perTick; ++i) writeRecord();
            {
                std::lock_guard<std::mutex> l(mu_);
                if (op_ != Op::None) {
                    perform(op_);
                    op_ = Op::None;
                    done_.notify_all();
                }
            }
            next += milliseconds(5);
            std::this_thread::sleep_until(next);
        }
        std::lock_guard<std::mutex> l(mu_);
        op_ = Op::None;
        done_.notify_all();
    }

    void put(int fd, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

    void writeRecord() { writeRecordTo(fd_); }

    void writeRecordTo(int fd) {
        const int n = written_.load() + 1;
        put(fd, std::to_string(n) + " word" + std::to_string(n) + " text of line\n");
        if (isMultiLine(n)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            put(fd, std::string(continuation()) + continuation());
        }
        written_.store(n);
    }

    void reopen() {
        ::close(fd_);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }

    void perform(Op op) {
        ++rotations_;
        const std::string aside = path_ + "." + std::to_string(rotations_);
        switch (op) {
        case Op::RenameRotate:
            ::rename(path_.c_str(), aside.c_str());
            // A logger learns of the rotation a little later: a few records still go to the
            // renamed file.
            for (int i = 0; i < 5; ++i) writeRecordTo(fd_);
            reopen();
            break;
        case Op::CopyTruncate: {
            const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            const int out = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            char buf[65536];
            ssize_t n;
            while ((n = ::read(in, buf, sizeof buf)) > 0) put(out, std::string(buf, static_cast<size_t>(n)));
            ::close(in);
            ::close(out);
            if (::ftruncate(fd_, 0) != 0) std::perror("ftruncate");
            break;
        }
        case Op::DeleteRecreate:
            ::unlink(path_.c_str());
            reopen();
            break;
        case Op::None: break;
        }
    }

    std::string path_;
    int rate_;
    int fd_ = -1;
    int rotations_ = 0;
    std::atomic<int> written_{0};
    std::atomic<bool> running_{false};
    std::mutex mu_;
    std::condition_variable done_, wake_;
    Op op_ = Op::None;
    std::thread thread_;
};

}
