/*
 * Asks the systemd manager on the given bus about the agent's service and socket units, and
 * changes them. Apart from masked(), the public functions send a call and return without waiting;
 * the result comes later through done. When the call cannot be built or sent, done runs before the
 * function returns, so callers must be ready for both. Starting at login is expressed through
 * masks: it is on when neither unit is masked.
 */
#include "tooling/desktop/user_manager.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "tooling/desktop/bus_calls.hpp"

namespace quorbel::desktop {

namespace {

using namespace std::chrono_literals;

constexpr const char* MANAGER = "org.freedesktop.systemd1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/systemd1";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.systemd1.Manager";
// The prefix under which the manager publishes its units; runs_as_service() adds the escaped unit
// name.
constexpr const char* UNIT_PATH = "/org/freedesktop/systemd1/unit";

// Questions answer at once; a reload may take the manager a while.
constexpr auto ASKING_LIMIT = 5s;
constexpr auto CHANGING_LIMIT = 30s;

Message manager_call(sd_bus* bus, const char* member) {
  return method_call(bus, MANAGER, MANAGER_PATH, MANAGER_INTERFACE, member);
}

bool succeeded(sd_bus_message* reply) {
  return error_name(reply) == nullptr;
}

// The 2 tells sd-bus how many strings follow and must match the number of units listed.
int append_units(sd_bus_message* m) {
  return sd().sd_bus_message_append(m, "as", 2, SERVICE_UNIT, SOCKET_UNIT);
}

void reload(sd_bus* bus, std::function<void(bool)> done) {
  Message call = manager_call(bus, "Reload");
  // done is copied into the callback, not moved, because it is still needed below when sending
  // fails.
  if (!send_call(bus, call, CHANGING_LIMIT,
                 [done](sd_bus_message* reply) { done(succeeded(reply)); })) {
    done(false);
  }
}

}  // namespace

bool masked(const std::string& unit_file_state) {
  return unit_file_state == "masked" || unit_file_state == "masked-runtime";
}

void read_start_at_login(sd_bus* bus, std::function<void(std::optional<bool>)> done) {
  // Both answers, as they come.
  struct Answers {
    std::function<void(std::optional<bool>)> done;
    int waiting = 2;
    bool known = true;
    bool any_masked = false;
  };
  // Shared by the callbacks of both calls, which outlive this function; the last of them to go
  // frees it.
  auto answers = std::make_shared<Answers>();
  answers->done = std::move(done);
  // Must run exactly once for each unit, or done is called too early or not at all. With one unit
  // "masked" and the other "enabled", waiting goes from 2 to 1 to 0 and done gets false. If either
  // state is unknown, done gets none, even when the other unit is masked.
  auto answered = [answers](std::optional<std::string> state) {
    if (!state) {
      answers->known = false;
    } else if (masked(*state)) {
      answers->any_masked = true;
    }
    if (--answers->waiting > 0) return;
    answers->done(answers->known ? std::optional<bool>(!answers->any_masked) : std::nullopt);
  };
  for (const char* unit : {SERVICE_UNIT, SOCKET_UNIT}) {
    Message call = manager_call(bus, "GetUnitFileState");
    const bool sent = call.get() != nullptr &&
                      sd().sd_bus_message_append_basic(call.get(), 's', unit) >= 0 &&
                      send_call(bus, call, ASKING_LIMIT, [answered](sd_bus_message* reply) {
                        const char* state = nullptr;
                        if (succeeded(reply) && sd().sd_bus_message_read(reply, "s", &state) >= 0) {
                          // Copied into a string because the text read belongs to the reply.
                          answered(std::string(state));
                        } else {
                          answered(std::nullopt);
                        }
                      });
    // Counts a question that was not sent as an unknown answer, so that the other one can still
    // finish the pair.
    if (!sent) answered(std::nullopt);
  }
}

void set_start_at_login(sd_bus* bus, bool on, std::function<void(bool)> done) {
  Message call = manager_call(bus, on ? "UnmaskUnitFiles" : "MaskUnitFiles");
  const int runtime = 0;  // for good, not until the next boot
  const int force = 1;    // over a unit file of the same name in the account's folder
  // A call that could not be made becomes an error code here, so the steps below are skipped and
  // done gets false.
  int r = call.get() != nullptr ? append_units(call.get()) : -EINVAL;
  if (r >= 0) r = sd().sd_bus_message_append_basic(call.get(), 'b', &runtime);
  // Only MaskUnitFiles takes the force flag; UnmaskUnitFiles ends at runtime, and an extra
  // argument would not fit its signature.
  if (r >= 0 && !on) r = sd().sd_bus_message_append_basic(call.get(), 'b', &force);
  const bool sent =
      r >= 0 && send_call(bus, call, CHANGING_LIMIT, [bus, done](sd_bus_message* reply) {
        if (!succeeded(reply)) {
          done(false);
          return;
        }
        // done gets the outcome of the reload, so true means that both steps worked, while false
        // can also mean that the unit files changed and only the reload failed.
        reload(bus, done);
      });
  if (!sent) done(false);
}

// Compares the object path of the unit that holds this process with the path of the service unit.
void runs_as_service(sd_bus* bus, std::function<void(bool)> done) {
  Message call = manager_call(bus, "GetUnitByPID");
  const uint32_t pid = static_cast<uint32_t>(getpid());
  const bool sent = call.get() != nullptr &&
                    sd().sd_bus_message_append_basic(call.get(), 'u', &pid) >= 0 &&
                    send_call(bus, call, ASKING_LIMIT, [done](sd_bus_message* reply) {
                      const char* path = nullptr;
                      if (!succeeded(reply) || sd().sd_bus_message_read(reply, "o", &path) < 0) {
                        done(false);
                        return;
                      }
                      char* service_path = nullptr;
                      // Escapes the unit's name as the manager does in its paths, where
                      // "a.service" becomes "a_2eservice". The result is allocated for the caller,
                      // hence the free() once it has been compared.
                      if (sd().sd_bus_path_encode(UNIT_PATH, SERVICE_UNIT, &service_path) < 0) {
                        done(false);
                        return;
                      }
                      const bool ours = std::string_view(path) == service_path;
                      std::free(service_path);
                      done(ours);
                    });
  if (!sent) done(false);
}

void stop_socket(sd_bus* bus, std::function<void(bool)> done) {
  Message call = manager_call(bus, "StopUnit");
  const bool sent =
      call.get() != nullptr &&
      sd().sd_bus_message_append(call.get(), "ss", SOCKET_UNIT, "replace") >= 0 &&
      send_call(bus, call, ASKING_LIMIT, [done](sd_bus_message* reply) { done(succeeded(reply)); });
  if (!sent) done(false);
}

void manager_environment(sd_bus* bus,
                         std::function<void(std::optional<std::vector<std::string>>)> done) {
  Message call = method_call(bus, MANAGER, MANAGER_PATH, "org.freedesktop.DBus.Properties", "Get");
  const bool sent =
      call.get() != nullptr &&
      sd().sd_bus_message_append(call.get(), "ss", MANAGER_INTERFACE, "Environment") >= 0 &&
      send_call(bus, call, ASKING_LIMIT, [done](sd_bus_message* reply) {
        std::vector<std::string> entries;
        // Get wraps the property in a variant, which must be entered before its strings can be
        // read. A return of 0 means there was nothing to enter, so it counts as a failure too.
        if (!succeeded(reply) || sd().sd_bus_message_enter_container(reply, 'v', "as") <= 0 ||
            !read_strings(reply, entries)) {
          done(std::nullopt);
          return;
        }
        done(std::move(entries));
      });
  if (!sent) done(std::nullopt);
}

}  // namespace quorbel::desktop
