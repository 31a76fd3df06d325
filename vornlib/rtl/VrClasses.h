#pragma once
// The runtime layer's component model: objects with class names, persistent Assign,
// components with an owner, free notification and the loading/designing states,
// and collections of items owned by the collection.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  /// The class name without namespace, for messages ("TVrTCPClient").
  std::string ClassName() const;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
public:
  /// Copies the published state of ASource. The default asks ASource to AssignTo this
  /// object, which raises EConvertError "Cannot assign a X to a Y" when neither side knows how.
  virtual void Assign(const TPersistent* ASource);

protected:
  virtual void AssignTo(TPersistent* ADest) const;
  virtual TPersistent* GetOwner() const { return nullptr; }
};

enum class TOperation : uint8_t { opInsert, opRemove };

/// Component state flags (a set): csLoading while stored properties are being applied,
/// csDesigning in a designer, csDestroying during destruction.
enum TComponentStateFlag : uint32_t {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
};
using TComponentState = uint32_t;

/// A component with an owner. The owner deletes the components it owns when it is
/// deleted; a component deleted first removes itself from its owner. A component with an
/// owner must therefore live on the heap (`new TX(owner)`), and nothing else may delete it
/// after its owner has. Components that hold pointers to others ask for a free
/// notification and clear those pointers in Notification(opRemove).
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AName) { FName = AName; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t ATag) { FTag = ATag; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int AIndex) const;
  /// The owned component of that name (ignoring case), or none.
  TComponent* FindComponent(const std::string& AName) const;
  int ComponentIndex() const;

  TComponentState ComponentState() const { return FComponentState; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  bool IsDesigning() const { return (FComponentState & csDesigning) != 0; }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }

  /// Asks AComponent to call Notification(AComponent, opRemove) on this component when
  /// it is destroyed. Mutual: this component's destruction is reported to AComponent too.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  /// Makes this component AComponent's owner, taking it from its previous owner.
  void InsertComponent(TComponent* AComponent);
  /// Gives up ownership of AComponent (which then has no owner); ignores a component
  /// this one does not own.
  void RemoveComponent(TComponent* AComponent);
  /// Deletes every owned component.
  void DestroyComponents();

  /// Form loading: marks this component and everything it owns (recursively) as loading;
  /// components created with it as owner before EndLoading join in. Stored properties are
  /// then applied, and EndLoading runs Loaded once on each, owned components first, in
  /// creation order, then on this component; csLoading is set during Loaded and cleared
  /// after it. A Loaded handler may free or create sibling components.
  void BeginLoading();
  void EndLoading();
  /// Marks this component (and, with AIncludeOwned, what it owns) as being designed.
  /// Components inserted later into a designed owner are designed too.
  void SetDesigning(bool AValue, bool AIncludeOwned = true);

  /// Runs the Loaded step of a single component and clears its csLoading.
  static void LoadedOf(TComponent* AComponent) {
    AComponent->Loaded();
    AComponent->ExcludeState(csLoading);
  }

protected:
  /// Called when AComponent is inserted into or removed from this component's owner tree,
  /// or when a component this one asked for a free notification is being destroyed.
  /// Overrides call the inherited version, which forwards to owned components.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
  /// Called once after loading; the default clears csLoading. Overrides call it first.
  virtual void Loaded();
  /// Called at the start of destruction; sets csDestroying here and on owned components.
  void Destroying();
  void SetComponentState(TComponentState AState) { FComponentState = AState; }
  void IncludeState(TComponentStateFlag AFlag) { FComponentState |= AFlag; }
  void ExcludeState(TComponentStateFlag AFlag) { FComponentState &= ~static_cast<uint32_t>(AFlag); }
  TPersistent* GetOwner() const override { return FOwner; }

private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  bool Owns(const TComponent* AComponent) const;
  void AddFreeNotify(TComponent* AComponent);
  void RemoveFreeNotify(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::string FName;
  intptr_t FTag = 0;
  TComponentState FComponentState = 0;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

class TCollection;

enum class TCollectionNotification : uint8_t { cnAdded, cnExtracting, cnDeleting };

/// One item of a collection. The collection owns and deletes its items; an item deleted
/// directly removes itself from its collection.
class TCollectionItem : public TPersistent {
public:
  explicit TCollectionItem(TCollection* ACollection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  /// Moves the item to another collection (or none, which leaves it unowned).
  void SetCollection(TCollection* ACollection);
  int Index() const;
  void SetIndex(int AIndex);
  int ID() const { return FID; }
  virtual std::string DisplayName() const;

protected:
  TPersistent* GetOwner() const override;

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

/// A list of items of one class. The item class is given as a factory that constructs a
/// new item inside the collection.
class TCollection : public TPersistent {
public:
  using TItemFactory = std::function<TCollectionItem*(TCollection* ACollection)>;

  explicit TCollection(TItemFactory AItemFactory);
  ~TCollection() override;

  TCollectionItem* Add();
  TCollectionItem* Insert(int AIndex);
  void Delete(int AIndex);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int AIndex) const;
  TCollectionItem* FindItemID(int AID) const;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  /// Clears this collection and adds a copy (Assign) of every item of ASource.
  void Assign(const TPersistent* ASource) override;
  /// Index of AItem, or -1.
  int IndexOf(const TCollectionItem* AItem) const;

protected:
  virtual void Update(TCollectionItem* /*AItem*/) {}
  virtual void Notify(TCollectionItem* /*AItem*/, TCollectionNotification /*AAction*/) {}
  int UpdateCount() const { return FUpdateCount; }

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* AItem);
  void RemoveItem(TCollectionItem* AItem);
  void MoveItem(int AFrom, int ATo);

  TItemFactory FItemFactory;
  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
};

/// A collection that knows its owner (for example the server whose bindings it holds).
class TOwnedCollection : public TCollection {
public:
  TOwnedCollection(TPersistent* AOwner, TItemFactory AItemFactory)
      : TCollection(std::move(AItemFactory)), FOwner(AOwner) {}
  TPersistent* Owner() const { return FOwner; }

protected:
  TPersistent* GetOwner() const override { return FOwner; }

private:
  TPersistent* FOwner;
};

} // namespace vorn
