/*
 * Tells whether a database error means a lost connection, from its engine code.
 */
#include "appserver/db/DatabaseError.h"

#include "appserver/db/fb/FbStatus.h"

namespace ss::appserver {

bool EDatabaseError::LostConnection() const noexcept { return fb::MeansLostConnection(FEngineCode); }

}  // namespace ss::appserver
