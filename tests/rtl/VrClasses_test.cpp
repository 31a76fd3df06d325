/*
 * Checks component ownership, free notifications, the loading and designing states, and owned
 * collections, largely by the order in which objects report to a shared log. A probe component
 * writes to the log when it is loaded or freed, and can run a test's code inside a notification or
 * Loaded, so that objects are freed in the middle of a walk over them. Probes hold the log by
 * reference, so a test declares it before them and it outlives them. Collections are watched
 * through a counter of freed items, an update counter and a list of notifications.
 */
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrSysExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using TLog = std::vector<std::string>;

// A component that logs its life and forgets Ref when Ref is removed.
class TProbe : public TComponent {
public:
  TProbe(TComponent* AOwner, std::string AName, TLog& ALog) : TComponent(AOwner), FLog(ALog) {
    SetName(std::move(AName));
  }
  // This body runs before the base destructor, so an owner's line comes before those of the
  // components it frees.
  ~TProbe() override { FLog.push_back("free " + Name()); }

  TComponent* Ref = nullptr;
  std::function<void(TComponent* AComponent)> OnRemoved;
  std::function<void()> OnLoaded;
  bool WasLoadingInLoaded = false;
  int LoadedCount = 0;

protected:
  // Actions other than removal go to the base class and no further. On removal Ref is cleared
  // before OnRemoved runs, so a handler no longer finds the leaving component in Ref.
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation != TOperation::opRemove) return;
    if (AComponent == Ref) Ref = nullptr;
    if (OnRemoved) OnRemoved(AComponent);
  }
  void Loaded() override {
    // Sampled before the base Loaded runs, so it shows the state on entry: still loading, although
    // IsLoading is false once EndLoading has returned.
    WasLoadingInLoaded = IsLoading();
    ++LoadedCount;
    TComponent::Loaded();
    // Logged before OnLoaded runs, so whatever the handler frees appears after this line.
    FLog.push_back("loaded " + Name());
    if (OnLoaded) OnLoaded();
  }

private:
  TLog& FLog;
};

TEST(VrComponent, OwnerFreesOwnedComponentsLastCreatedFirst) {
  TLog log;
  auto* owner = new TProbe(nullptr, "owner", log);
  auto* a = new TProbe(owner, "a", log);
  new TProbe(a, "a1", log);
  new TProbe(owner, "b", log);
  new TProbe(owner, "c", log);
  EXPECT_EQ(owner->ComponentCount(), 3);
  // The lookup ignores case: "B" finds the component named "b".
  EXPECT_EQ(owner->FindComponent("B")->Name(), "b");
  EXPECT_EQ(owner->FindComponent("a1"), nullptr) << "only directly owned components are found";
  // Three components have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_THROW(owner->Components(3), EListError);
  delete owner;
  // The owner frees c, b and a, the reverse of their creation. a1 belongs to a and goes during a's
  // own destruction, hence after a's line.
  EXPECT_EQ(log, (TLog{"free owner", "free c", "free b", "free a", "free a1"}));
}

TEST(VrComponent, ComponentFreedFirstLeavesItsOwner) {
  TLog log;
  TProbe owner(nullptr, "owner", log);
  auto* a = new TProbe(&owner, "a", log);
  auto* b = new TProbe(&owner, "b", log);
  auto* c = new TProbe(&owner, "c", log);
  delete b;
  ASSERT_EQ(owner.ComponentCount(), 2);
  EXPECT_EQ(owner.Components(0), a);
  EXPECT_EQ(owner.Components(1), c);
  // The indexes close up: c moves from 2 to 1 once b is gone.
  EXPECT_EQ(c->ComponentIndex(), 1);

  // Moving to another owner takes the component out of the first.
  TProbe other(nullptr, "other", log);
  // From here on c is freed by other, at the end of the test, and no longer by owner.
  other.InsertComponent(c);
  EXPECT_EQ(c->Owner(), &other);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(other.ComponentCount(), 1);
  other.RemoveComponent(a); // not other's: nothing changes
  EXPECT_EQ(a->Owner(), &owner);
  owner.RemoveComponent(a);
  EXPECT_EQ(a->Owner(), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 0);
  delete a; // no owner left to free it
}

TEST(VrComponent, FreeNotificationClearsThePointerWhicheverGoesFirst) {
  struct TCase {
    const char* Name;
    bool SameOwner;
    // Whether holder and target are linked by a request. Between siblings the shared owner passes
    // the removal on without one, as the third case shows.
    bool AskNotification;
    bool FreeTargetFirst;
  };
  const TCase cases[] = {
      {"same owner, target first", true, true, true},
      {"same owner, holder first", true, true, false},
      {"same owner without asking, target first", true, false, true},
      {"different owners, target first", false, true, true},
      {"different owners, holder first", false, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLog log;
    TProbe form1(nullptr, "form1", log);
    TProbe form2(nullptr, "form2", log);
    auto* holder = new TProbe(&form1, "holder", log);
    auto* target = new TProbe(c.SameOwner ? &form1 : &form2, "target", log);
    holder->Ref = target;
    target->Ref = holder; // and back, so that either side may be freed first
    // One request works in both directions: with different owners, freeing holder also clears
    // target's Ref, though target asked for nothing.
    if (c.AskNotification) holder->FreeNotification(target);
    if (c.FreeTargetFirst) {
      delete target;
      EXPECT_EQ(holder->Ref, nullptr);
      delete holder;
    } else {
      delete holder;
      EXPECT_EQ(target->Ref, nullptr);
      delete target; // must not reach the freed holder (AddressSanitizer would tell)
    }
    // Both forms must have dropped the freed components by now, or their destructors would free
    // them again.
    EXPECT_EQ(form1.ComponentCount(), 0);
    EXPECT_EQ(form2.ComponentCount(), 0);
  }
}

TEST(VrComponent, RemovedFreeNotificationIsNotSent) {
  TLog log;
  TProbe holder(nullptr, "holder", log);
  auto* target = new TProbe(nullptr, "target", log);
  holder.Ref = target;
  holder.FreeNotification(target);
  holder.RemoveFreeNotification(target);
  delete target;
  // Ref still holds the address of the freed target, so it must not be followed.
  EXPECT_NE(holder.Ref, nullptr) << "no notification after RemoveFreeNotification";
}

TEST(VrComponent, HandlerMayFreeOtherComponentsWhileNotificationsRun) {
  for (bool freeOwner : {false, true}) {
    SCOPED_TRACE(freeOwner ? "owner freed" : "one component freed");
    TLog log;
    auto* owner = new TProbe(nullptr, "owner", log);
    auto* b = new TProbe(owner, "b", log);
    auto* x = new TProbe(owner, "x", log);
    auto* y = new TProbe(owner, "y", log);
    auto* a = new TProbe(owner, "a", log); // last created: the owner frees it first
    auto* outside = new TProbe(nullptr, "outside", log);
    a->FreeNotification(outside);
    // Hearing of a's removal, b frees x (a sibling the owner has not told yet) and the
    // unowned component.
    bool done = false;
    // The test on AComponent skips the removal of x, which b hears of while this handler is
    // running, and done keeps a second notice about a from deleting x and outside again.
    b->OnRemoved = [&, a](TComponent* AComponent) {
      if (AComponent != a || done) return;
      done = true;
      delete x;
      delete outside;
    };
    // Shows that the removal of x reaches its sibling y even though it happens inside the removal
    // of a.
    y->Ref = x;
    if (freeOwner) {
      delete owner;
    } else {
      delete a;
      EXPECT_EQ(y->Ref, nullptr);
      // Of b, x, y and a, the handler freed x and the test freed a, which leaves b and y.
      EXPECT_EQ(owner->ComponentCount(), 2);
      delete owner;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "free x"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "free outside"), 1);
    // Six probes were made: owner, b, x, y, a and outside. One freed twice or left behind would
    // change the count.
    EXPECT_EQ(log.size(), 6u);
  }
}

TEST(VrComponent, FreeNotificationHandlerMayFreeAnotherListener) {
  TLog log;
  auto* source = new TProbe(nullptr, "source", log);
  TProbe* listeners[2] = {new TProbe(nullptr, "first", log), new TProbe(nullptr, "second", log)};
  for (int i = 0; i < 2; ++i) {
    source->FreeNotification(listeners[i]);
    // Whichever listener hears first frees the other, which is still waiting to hear.
    listeners[i]->OnRemoved = [&, i](TComponent* AComponent) {
      // Ignores removals of anything but source, and does nothing if the other listener has
      // already gone.
      if (AComponent != source || listeners[1 - i] == nullptr) return;
      delete listeners[1 - i];
      // An empty slot records which listener was freed; the checks below depend on it.
      listeners[1 - i] = nullptr;
    };
  }
  delete source;
  // One line for source and one for a listener. Which listener hears first is left open, so the
  // names are not compared.
  ASSERT_EQ(log.size(), 2u);
  // Exactly one slot is empty: one listener was freed and the other survived.
  ASSERT_TRUE((listeners[0] == nullptr) != (listeners[1] == nullptr));
  delete (listeners[0] ? listeners[0] : listeners[1]);
  EXPECT_EQ(log.size(), 3u);
}

TEST(VrComponent, LoadingRunsLoadedOnceOnEveryComponent) {
  TLog log;
  TProbe form(nullptr, "form", log);
  auto* a = new TProbe(&form, "a", log);
  auto* a1 = new TProbe(a, "a1", log);
  // Reaches a1 as well, although form owns it only through a.
  form.BeginLoading();
  // Created while the form loads (stored components come into being during loading).
  auto* b = new TProbe(&form, "b", log);
  for (TProbe* p : {&form, a, a1, b}) EXPECT_TRUE(p->IsLoading()) << p->Name();
  form.EndLoading();
  // Owned components come before their owner and siblings in order of creation, so a1 precedes a
  // and form is last.
  EXPECT_EQ(log, (TLog{"loaded a1", "loaded a", "loaded b", "loaded form"}));
  for (TProbe* p : {&form, a, a1, b}) {
    SCOPED_TRACE(p->Name());
    EXPECT_EQ(p->LoadedCount, 1);
    EXPECT_TRUE(p->WasLoadingInLoaded);
    EXPECT_FALSE(p->IsLoading());
    EXPECT_EQ(p->ComponentState() & (csLoading | csReading), 0u);
  }
  // Created after loading: not loading, and a second EndLoading runs nothing again.
  auto* late = new TProbe(&form, "late", log);
  EXPECT_FALSE(late->IsLoading());
  form.EndLoading();
  // late was never in the loading state, so EndLoading passes it by.
  EXPECT_EQ(late->LoadedCount, 0);
  EXPECT_EQ(a->LoadedCount, 1);
}

TEST(VrComponent, LoadedMayFreeASiblingNotYetLoaded) {
  TLog log;
  TProbe form(nullptr, "form", log);
  auto* a = new TProbe(&form, "a", log);
  auto* b = new TProbe(&form, "b", log);
  auto* c = new TProbe(&form, "c", log);
  TProbe* d = nullptr;
  // a is loaded first, so its handler changes form's list while EndLoading is working through it:
  // b goes and d joins at the end. c must still be reached, d must get its own Loaded, and form
  // must still come last.
  a->OnLoaded = [&] {
    delete b;
    d = new TProbe(&form, "d", log); // joins the loading under way
  };
  form.BeginLoading();
  form.EndLoading();
  EXPECT_EQ(log, (TLog{"loaded a", "free b", "loaded c", "loaded d", "loaded form"}));
  EXPECT_EQ(c->LoadedCount, 1);
  EXPECT_EQ(d->LoadedCount, 1);
}

TEST(VrComponent, DesigningStateReachesOwnedAndLaterComponents) {
  TLog log;
  TProbe form(nullptr, "form", log);
  auto* a = new TProbe(&form, "a", log);
  form.SetDesigning(true);
  EXPECT_TRUE(form.IsDesigning());
  EXPECT_TRUE(a->IsDesigning());
  auto* b = new TProbe(&form, "b", log);
  EXPECT_TRUE(b->IsDesigning()) << "a component placed on a designed form is designed";
  // The second argument limits the change to form itself, so a stays in the designing state.
  // Without it, as in the other calls, owned components change too.
  form.SetDesigning(false, false);
  EXPECT_FALSE(form.IsDesigning());
  EXPECT_TRUE(a->IsDesigning());
  form.SetDesigning(false);
  EXPECT_FALSE(b->IsDesigning());
}

TEST(VrComponent, DestroyingIsSetOnOwnedComponentsBeforeTheyGo) {
  TLog log;
  auto* form = new TProbe(nullptr, "form", log);
  auto* a = new TProbe(form, "a", log);
  auto* b = new TProbe(form, "b", log);
  bool aDestroying = false;
  // b was created last and is freed first, so a hears of it while still alive. By then a must
  // already be marked as destroying, though its own turn has not come.
  a->OnRemoved = [&](TComponent* AComponent) {
    if (AComponent == b) aDestroying = a->IsDestroying();
  };
  delete form;
  EXPECT_TRUE(aDestroying);
}

// Has no Assign of its own, so a copy ends in the base class's exception, whose message gives the
// class name without its namespace.
class TNamedPersistent : public TPersistent {};

TEST(VrPersistent, AssignWithoutAWayRaises) {
  TNamedPersistent a, b;
  try {
    a.Assign(&b);
    FAIL() << "no exception";
  } catch (const EConvertError& E) {
    EXPECT_STREQ(E.what(), "Cannot assign a TNamedPersistent to a TNamedPersistent");
  }
  EXPECT_THROW(a.Assign(nullptr), EConvertError);
}

// --- collections ---

class TValueItem : public TCollectionItem {
public:
  // Items share the test's counter by reference, so the counter must outlive the collection.
  TValueItem(TCollection* ACollection, int& AFreed) : TCollectionItem(ACollection), FFreed(AFreed) {}
  ~TValueItem() override { ++FFreed; }
  std::string Value;
  // Copies Value from an item of the same class; other sources, null included, go to the base
  // class.
  void Assign(const TPersistent* ASource) override {
    if (auto* source = dynamic_cast<const TValueItem*>(ASource)) {
      Value = source->Value;
      return;
    }
    TCollectionItem::Assign(ASource);
  }

private:
  int& FFreed;
};

class TValueCollection : public TOwnedCollection {
public:
  // New items come from this factory, and the casts to TValueItem in Add and Values rely on that.
  TValueCollection(TPersistent* AOwner, int& AFreed)
      : TOwnedCollection(AOwner, [&AFreed](TCollection* C) { return new TValueItem(C, AFreed); }) {}
  TValueItem* Add(const std::string& AValue) {
    auto* item = static_cast<TValueItem*>(TCollection::Add());
    // Set after the base Add has returned, so an Update or Notify called during it sees an item
    // with an empty Value.
    item->Value = AValue;
    return item;
  }
  std::vector<std::string> Values() const {
    std::vector<std::string> v;
    for (int i = 0; i < Count(); ++i) v.push_back(static_cast<TValueItem*>(Items(i))->Value);
    return v;
  }
  int Updates = 0;
  std::vector<TCollectionNotification> Notes;

protected:
  void Update(TCollectionItem*) override { ++Updates; }
  void Notify(TCollectionItem*, TCollectionNotification AAction) override { Notes.push_back(AAction); }
};

TEST(VrCollection, OwnsItemsAndForgetsItemsFreedDirectly) {
  int freed = 0;
  TLog log;
  TProbe server(nullptr, "server", log);
  {
    TValueCollection c(&server, freed);
    EXPECT_EQ(c.Owner(), &server);
    TValueItem* a = c.Add("a");
    TValueItem* b = c.Add("b");
    c.Add("c");
    EXPECT_EQ(a->Collection(), &c);
    EXPECT_EQ(b->Index(), 1);
    EXPECT_EQ(c.FindItemID(b->ID()), b);
    EXPECT_NE(a->ID(), b->ID());

    delete b;
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(c.Values(), (std::vector<std::string>{"a", "c"}));
    // IDs count from 0, so b had ID 1. The item "c" now has index 1 but keeps its own ID, and so
    // is not found under b's.
    EXPECT_EQ(c.FindItemID(1), nullptr);

    c.Delete(0);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(c.Values(), (std::vector<std::string>{"c"}));
    EXPECT_THROW(c.Items(1), EListError);

    // Gives first, c. Moving index 0 to 5 then puts it at the last place, which gives c, first.
    static_cast<TValueItem*>(c.Insert(0))->Value = "first";
    c.Items(0)->SetIndex(5); // clamped to the end
    EXPECT_EQ(c.Values(), (std::vector<std::string>{"c", "first"}));
    c.Add("z");
  }
  // b and a were freed above; c, first and z go with the collection, which makes five.
  EXPECT_EQ(freed, 5) << "the collection frees what it still holds";
}

TEST(VrCollection, AssignCopiesItemsWithNewIDs) {
  int freed = 0;
  TValueCollection source(nullptr, freed);
  source.Add("x");
  source.Add("y");
  TValueCollection dest(nullptr, freed);
  dest.Add("old");
  // Clears what adding "old" may have counted, so that just the assignment is measured.
  dest.Updates = 0;
  dest.Assign(&source);
  EXPECT_EQ(dest.Values(), (std::vector<std::string>{"x", "y"}));
  // The one freed item is "old", which the assignment replaced; the source keeps both of its own.
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(dest.Updates, 1) << "one update for the whole assignment";
  EXPECT_NE(dest.Items(0), source.Items(0));
  EXPECT_NE(dest.Items(0)->ID(), dest.Items(1)->ID());
  // "old" had ID 0, so the copies get 1 and 2 and do not take over the source's 0 and 1.
  EXPECT_EQ(dest.Items(0)->ID(), 1) << "IDs keep counting in the receiving collection";
  // Assigning a collection to itself must keep its items; clearing before copying would lose both.
  dest.Assign(&dest);
  EXPECT_EQ(dest.Count(), 2);
  dest.Notes.clear();
  dest.Delete(0);
  // A single Delete reports deleting first and extracting second.
  EXPECT_EQ(dest.Notes, (std::vector<TCollectionNotification>{TCollectionNotification::cnDeleting,
                                                              TCollectionNotification::cnExtracting}));
}

} // namespace
} // namespace vorn
