#pragma once
// What the database files share of the Firebird client's object interface.
// Not for use outside src/db.
#include <firebird/Interface.h>

#include "db/dberror.h"
#include "db/fb_ref.h"

namespace qen::fb {

inline Firebird::IMaster* Master() {
  static Firebird::IMaster* master = Firebird::fb_get_master_interface();
  return master;
}
inline Firebird::IUtil* Util() { return Master()->getUtilInterface(); }

// The status of one sequence of client calls: a failing call throws
// Firebird::FbException, which Guard turns into a translated DbError.
class Status : public Firebird::ThrowStatusWrapper {
 public:
  Status() : ThrowStatusWrapper(Master()->getStatus()) {}
  ~Status() { dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
};

// Runs f; every failure of the client leaves it as DbError, already
// translated, so that no caller sees an untranslated database error.
template <class F>
auto Guard(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Firebird::FbException& e) {
    throw MakeDbError(e.getStatus());
  }
}

// Ends a client object with end(object, status) (free, close, commit,
// detach); when that fails (the server is gone) the object is only let go.
// Never raises; the holder is empty afterwards.
template <class T, class End>
void EndOrRelease(Ref<T>& object, End end) {
  if (!object) return;
  Status st;
  try {
    end(object.get(), &st);
    object.Detach();
  } catch (const Firebird::FbException&) {
    object.Reset();
  }
}

// Disposes a parameter-block builder on the way out.
struct XpbHolder {
  Firebird::IXpbBuilder* xpb;
  ~XpbHolder() {
    if (xpb) xpb->dispose();
  }
};

}  // namespace qen::fb
