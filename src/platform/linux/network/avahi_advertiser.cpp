#include "platform/linux/network/avahi_advertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel/diagnostics.h"
#include "loop/loop_affinity.h"
#include "loop/thread_name.h"

namespace quorvel::platform {
namespace {

const char* clientStateName(AvahiClientState state) {
  switch (state) {
    case AVAHI_CLIENT_S_REGISTERING:
      return "registering the host name";
    case AVAHI_CLIENT_S_RUNNING:
      return "running";
    case AVAHI_CLIENT_S_COLLISION:
      return "host name collision";
    case AVAHI_CLIENT_FAILURE:
      return "failed";
    case AVAHI_CLIENT_CONNECTING:
      return "waiting for the daemon";
  }
  return "in an unknown state";
}

const char* groupStateName(AvahiEntryGroupState state) {
  switch (state) {
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
      return "not committed";
    case AVAHI_ENTRY_GROUP_REGISTERING:
      return "registering";
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      return "established";
    case AVAHI_ENTRY_GROUP_COLLISION:
      return "collides with another on the link";
    case AVAHI_ENTRY_GROUP_FAILURE:
      return "failed";
  }
  return "in an unknown state";
}

// Avahi starts its poll thread itself: a timeout due at once names it from the inside. The
// timeout is freed with the poll.
void nameThePollThread(AvahiThreadedPoll* poll) {
  avahi_threaded_poll_lock(poll);
  const AvahiPoll* api = avahi_threaded_poll_get(poll);
  timeval now{};
  avahi_elapse_time(&now, 0, 0);
  api->timeout_new(
      api, &now, [](AvahiTimeout*, void*) { nameThisThread("quorvel.dnssd"); }, nullptr);
  avahi_threaded_poll_unlock(poll);
}

struct FreeStringList {
  void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};

// The TXT record as Avahi takes it; none for an empty record.
std::unique_ptr<AvahiStringList, FreeStringList> stringList(const std::vector<std::string>& items) {
  AvahiStringList* list = nullptr;
  // Added in reverse: the list grows at its head.
  for (auto item = items.rbegin(); item != items.rend(); ++item)
    list = avahi_string_list_add(list, item->c_str());
  return std::unique_ptr<AvahiStringList, FreeStringList>(list);
}

// One publish's handlers. Only the loop reads or clears `active`, so a result posted after
// withdraw (or after the next publish) is dropped there.
struct Delivery {
  ServiceAdvertiser::Handlers handlers;
  bool active = true;
};

}  // namespace

// Everything but `loop` and `delivery` is touched under the threaded poll's lock: Avahi's
// callbacks run on its thread with the lock held, and publish and withdraw take it.
struct AvahiAdvertiser::Impl {
  Impl(EventLoop& eventLoop, std::vector<std::string> txtRecord)
      : loop(eventLoop), txt(std::move(txtRecord)), poll(avahi_threaded_poll_new()) {
    if (poll && avahi_threaded_poll_start(poll) < 0) {
      avahi_threaded_poll_free(poll);
      poll = nullptr;
    }
    if (poll) nameThePollThread(poll);
  }
  ~Impl() {
    if (!poll) return;
    avahi_threaded_poll_stop(poll);
    release();
    avahi_threaded_poll_free(poll);
  }

  void release() {
    if (group) avahi_entry_group_free(group);
    group = nullptr;
    if (client) avahi_client_free(client);
    client = nullptr;
  }

  void registered() {
    loop.post([delivery = current, name = name] {
      if (delivery->active) delivery->handlers.registered(name);
    });
  }
  void unavailable(const std::string& reason) {
    loop.post([delivery = current, reason] {
      if (delivery->active) delivery->handlers.unavailable(reason);
    });
  }
  void unavailable(AvahiClient* owner) { unavailable(avahi_strerror(avahi_client_errno(owner))); }

  // A client that waits for a missing daemon instead of failing, and that follows it across
  // restarts: the service goes up whenever the daemon runs. Called with the lock held.
  void connect() {
    int error = 0;
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                              &Impl::onClientState, this, &error);
    if (!client) unavailable(avahi_strerror(error));
  }

  void rename() {
    char* alternative = avahi_alternative_service_name(name.c_str());
    diagnostics().info("dnssd", [&] {
      return "name \"" + name + "\" is taken; renamed to \"" + alternative + "\"";
    });
    name = alternative;
    avahi_free(alternative);
  }

  // Adds the service to an empty group and commits it, renaming on a collision that the daemon
  // reports at once.
  void addService(AvahiClient* owner) {
    if (!group) group = avahi_entry_group_new(owner, &Impl::onGroupState, this);
    if (!group) return unavailable(owner);
    if (!avahi_entry_group_is_empty(group)) return;
    const auto record = stringList(txt);
    while (true) {
      const int result = avahi_entry_group_add_service_strlst(
          group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name.c_str(),
          type.c_str(), nullptr, nullptr, port, record.get());
      if (result == AVAHI_ERR_COLLISION) {
        rename();
        continue;
      }
      if (result < 0 || avahi_entry_group_commit(group) < 0) return unavailable(owner);
      return;
    }
  }

  static void onClientState(AvahiClient* owner, AvahiClientState state, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    diagnostics().info("dnssd", [&] { return std::string("client ") + clientStateName(state); });
    if (state != AVAHI_CLIENT_CONNECTING) impl.waitingForDaemon = false;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        impl.addService(owner);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)registered; the service goes up again once it runs.
        if (impl.group) avahi_entry_group_reset(impl.group);
        break;
      case AVAHI_CLIENT_FAILURE:
        if (avahi_client_errno(owner) == AVAHI_ERR_DISCONNECTED) {
          // The daemon went away (an upgrade restarts it): this client and its group are dead.
          // A new one registers again once the daemon is back (and says it is waiting).
          impl.release();
          impl.connect();
        } else {
          impl.unavailable(owner);
        }
        break;
      case AVAHI_CLIENT_CONNECTING:
        // No daemon yet; the client registers when one appears. Said once per wait.
        if (!impl.waitingForDaemon) impl.unavailable(avahi_strerror(AVAHI_ERR_NO_DAEMON));
        impl.waitingForDaemon = true;
        return;
    }
  }

  static void onGroupState(AvahiEntryGroup* entries, AvahiEntryGroupState state, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    AvahiClient* owner = avahi_entry_group_get_client(entries);
    diagnostics().info("dnssd", [&] {
      return std::string("service \"") + impl.name + "\" " + groupStateName(state);
    });
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        impl.registered();
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host on the link has the name: withdrawn by the daemon, retried renamed.
        impl.rename();
        avahi_entry_group_reset(entries);
        impl.addService(owner);
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        impl.unavailable(owner);
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  EventLoop& loop;
  const std::vector<std::string> txt;
  AvahiThreadedPoll* poll;
  std::shared_ptr<Delivery> delivery;  // loop only

  std::shared_ptr<Delivery> current;  // the same object, as the Avahi thread sees it
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::string name;
  std::string type;
  uint16_t port = 0;
  bool waitingForDaemon = false;  // the absence of the daemon has been reported
};

AvahiAdvertiser::AvahiAdvertiser(EventLoop& loop, std::vector<std::string> txtRecord)
    : impl_(std::make_unique<Impl>(loop, std::move(txtRecord))) {}
AvahiAdvertiser::~AvahiAdvertiser() = default;

void AvahiAdvertiser::publish(const std::string& name, const std::string& type, uint16_t port,
                              Handlers handlers) {
  QUORVEL_ON_LOOP(impl_->loop);
  withdraw();
  impl_->delivery = std::make_shared<Delivery>(Delivery{std::move(handlers)});
  if (!impl_->poll) {
    impl_->current = impl_->delivery;
    return impl_->unavailable(avahi_strerror(AVAHI_ERR_NO_MEMORY));
  }
  avahi_threaded_poll_lock(impl_->poll);
  impl_->current = impl_->delivery;
  impl_->name = name;
  impl_->type = type;
  impl_->port = port;
  impl_->waitingForDaemon = false;
  impl_->connect();
  avahi_threaded_poll_unlock(impl_->poll);
}

void AvahiAdvertiser::withdraw() {
  if (!impl_->delivery) return;
  impl_->delivery->active = false;
  impl_->delivery.reset();
  if (!impl_->poll) return;
  avahi_threaded_poll_lock(impl_->poll);
  impl_->release();
  impl_->current.reset();
  avahi_threaded_poll_unlock(impl_->poll);
}

}  // namespace quorvel::platform
