#include "kestrovane/core/thread.hpp"

#include <cstring>
#include <utility>

namespace kestrovane::core {
namespace {

constexpr std::size_t kOsNameMax = 15;
constexpr std::string_view kLongPrefix = "kestrovane-";
constexpr std::string_view kShortPrefix = "kv-";

thread_local std::string t_full_name;

struct Start {
    std::string full_name;
    std::function<void()> body;
};

void* thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    t_full_name = start->full_name;
    pthread_setname_np(pthread_self(), os_thread_name(start->full_name).c_str());
    auto body = std::move(start->body);
    start.reset();
    body();
    return nullptr;
}

}  // namespace

std::string os_thread_name(std::string_view full_name) {
    std::string name;
    if (full_name.starts_with(kLongPrefix)) {
        name = std::string(kShortPrefix) + std::string(full_name.substr(kLongPrefix.size()));
    } else {
        name = std::string(full_name);
    }
    if (name.size() > kOsNameMax) name.resize(kOsNameMax);
    return name;
}

std::string current_thread_name() {
    if (!t_full_name.empty()) return t_full_name;
    char buf[32] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) return buf;
    return {};
}

Result<NamedThread> spawn_named(std::string full_name, std::function<void()> body,
                                std::size_t stack_size) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        return fail("pthread_attr_init: " + std::string(std::strerror(rc)));
    }
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { pthread_attr_destroy(attr); }
    } guard{&attr};
    if (stack_size != 0) {
        if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
            return fail("Thread " + full_name + ": Stackgröße " + std::to_string(stack_size) +
                        ": " + std::strerror(rc));
        }
    }
    auto start = std::make_unique<Start>(Start{full_name, std::move(body)});
    NamedThread thread;
    if (int rc = pthread_create(&thread.handle_, &attr, thread_main, start.get()); rc != 0) {
        return fail("Thread " + full_name + " starten: " + std::strerror(rc));
    }
    start.release();  // the thread owns it now
    thread.joinable_ = true;
    thread.name_ = std::move(full_name);
    return thread;
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(other.handle_),
      joinable_(std::exchange(other.joinable_, false)),
      name_(std::move(other.name_)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        if (joinable_) join();
        handle_ = other.handle_;
        joinable_ = std::exchange(other.joinable_, false);
        name_ = std::move(other.name_);
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (joinable_) join();
}

void NamedThread::join() {
    if (!joinable_) return;
    joinable_ = false;
    pthread_join(handle_, nullptr);
}

void NamedThread::detach() {
    if (!joinable_) return;
    joinable_ = false;
    pthread_detach(handle_);
}

}  // namespace kestrovane::core
