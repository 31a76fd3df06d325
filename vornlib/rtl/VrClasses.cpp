#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrSysExceptions.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <iterator>
#include <memory>
#include <typeinfo>

namespace vorn {

std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

void TPersistent::Assign(const TPersistent* ASource) {
  if (ASource != nullptr) {
    ASource->AssignTo(this);
    return;
  }
  AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* ADest) const {
  // Called as the last resort of Assign: neither side knows how to copy.
  std::string source = (ADest == this) ? std::string("nil") : ClassName();
  throw EConvertError("Cannot assign a " + source + " to a " + ADest->ClassName());
}

// --- TComponent ---

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Tell everyone who points at this component, then forget the links both ways.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    other->RemoveFreeNotify(this);
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FComponents[static_cast<size_t>(AIndex)];
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, AName)) return c;
  return nullptr;
}

int TComponent::ComponentIndex() const {
  if (FOwner == nullptr) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::AddFreeNotify(TComponent* AComponent) {
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
}

void TComponent::RemoveFreeNotify(TComponent* AComponent) {
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // Components of the same owner already hear of each other's removal through the owner.
  AddFreeNotify(AComponent);
  AComponent->AddFreeNotify(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  RemoveFreeNotify(AComponent);
  AComponent->RemoveFreeNotify(this);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  AComponent->FOwner = nullptr;
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  // A component placed on a designed form is designed; one created while its owner's stored
  // properties are being read is loaded with it.
  if (IsDesigning()) AComponent->SetDesigning(true);
  if ((FComponentState & csReading) != 0) AComponent->BeginLoading();
  Notification(AComponent, TOperation::opInsert);
}

bool TComponent::Owns(const TComponent* AComponent) const {
  return std::find(FComponents.begin(), FComponents.end(), AComponent) != FComponents.end();
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return; // not ours to remove
  Notification(AComponent, TOperation::opRemove);
  Remove(AComponent);
}

void TComponent::DestroyComponents() {
  // Last created, first freed; each one unlinks itself from this owner as it goes.
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    Remove(c);
    Notification(c, TOperation::opRemove);
    delete c;
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == TOperation::opRemove && AComponent != nullptr) RemoveFreeNotification(AComponent);
  // A snapshot, since a handler may free or insert components while we walk.
  std::vector<TComponent*> owned = FComponents;
  for (TComponent* c : owned)
    if (c != AComponent && Owns(c)) c->Notification(AComponent, AOperation);
}

void TComponent::Loaded() { ExcludeState(csLoading); }

void TComponent::Destroying() {
  if (IsDestroying()) return;
  IncludeState(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading | csReading;
  for (TComponent* c : FComponents) c->BeginLoading();
}

void TComponent::EndLoading() {
  // The live list, not a copy: a Loaded handler may free a sibling not yet loaded, or
  // create one, which then joins this loading. Each pass takes the first still reading.
  for (size_t i = 0; i < FComponents.size();) {
    TComponent* c = FComponents[i];
    if ((c->FComponentState & csReading) == 0) {
      ++i;
      continue;
    }
    c->EndLoading();
    i = 0;
  }
  ExcludeState(csReading);
  if (IsLoading()) {
    Loaded();
    ExcludeState(csLoading); // even when an override forgot to call the inherited Loaded
  }
}

void TComponent::SetDesigning(bool AValue, bool AIncludeOwned) {
  if (AValue) IncludeState(csDesigning);
  else ExcludeState(csDesigning);
  if (AIncludeOwned)
    for (TComponent* c : FComponents) c->SetDesigning(AValue, true);
}

// --- collections ---

TCollectionItem::TCollectionItem(TCollection* ACollection) { SetCollection(ACollection); }

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* ACollection) {
  if (ACollection == FCollection) return;
  if (FCollection != nullptr) FCollection->RemoveItem(this);
  if (ACollection != nullptr) ACollection->InsertItem(this);
}

int TCollectionItem::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

void TCollectionItem::SetIndex(int AIndex) {
  int cur = Index();
  if (cur >= 0 && AIndex != cur) FCollection->MoveItem(cur, AIndex);
}

std::string TCollectionItem::DisplayName() const { return ClassName(); }

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

TCollection::TCollection(TItemFactory AItemFactory) : FItemFactory(std::move(AItemFactory)) {}

TCollection::~TCollection() {
  FUpdateCount = 1; // no Update calls while tearing down
  Clear();
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* item = FItemFactory(this);
  if (item->Collection() != this) item->SetCollection(this);
  return item;
}

TCollectionItem* TCollection::Insert(int AIndex) {
  TCollectionItem* item = Add();
  item->SetIndex(AIndex);
  return item;
}

void TCollection::Delete(int AIndex) {
  TCollectionItem* item = Items(AIndex);
  Notify(item, TCollectionNotification::cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  while (!FItems.empty()) {
    TCollectionItem* item = FItems.back();
    Notify(item, TCollectionNotification::cnDeleting);
    delete item;
  }
  EndUpdate();
}

TCollectionItem* TCollection::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FItems[static_cast<size_t>(AIndex)];
}

TCollectionItem* TCollection::FindItemID(int AID) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == AID) return item;
  return nullptr;
}

void TCollection::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Assign(const TPersistent* ASource) {
  auto* source = dynamic_cast<const TCollection*>(ASource);
  if (source == nullptr) {
    TPersistent::Assign(ASource);
    return;
  }
  if (source == this) return;
  BeginUpdate();
  Clear();
  for (TCollectionItem* item : source->FItems) Add()->Assign(item);
  EndUpdate();
}

int TCollection::IndexOf(const TCollectionItem* AItem) const {
  auto it = std::find(FItems.begin(), FItems.end(), AItem);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TCollection::InsertItem(TCollectionItem* AItem) {
  FItems.push_back(AItem);
  AItem->FCollection = this;
  AItem->FID = FNextID++;
  Notify(AItem, TCollectionNotification::cnAdded);
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
  Notify(AItem, TCollectionNotification::cnExtracting);
  // Sought from the end: clearing and freeing remove the last item each time, which then
  // costs one step instead of a walk over all the others (a walk made freeing quadratic).
  const auto found = std::find(FItems.rbegin(), FItems.rend(), AItem);
  if (found != FItems.rend()) FItems.erase(std::next(found).base());
  AItem->FCollection = nullptr;
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::MoveItem(int AFrom, int ATo) {
  if (ATo < 0) ATo = 0;
  if (ATo >= Count()) ATo = Count() - 1;
  TCollectionItem* item = FItems[static_cast<size_t>(AFrom)];
  FItems.erase(FItems.begin() + AFrom);
  FItems.insert(FItems.begin() + ATo, item);
  if (FUpdateCount == 0) Update(nullptr);
}

} // namespace vorn
