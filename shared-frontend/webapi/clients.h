// Every client of the platform's front-end gRPC services, for the code that wants them all
// (the clients' own tests). A command includes the one client header of the service it calls
// instead: each pulls in only its own service's generated code.
#pragma once

#include "shared-frontend/webapi/auth_client.h"           // IWYU pragma: export
#include "shared-frontend/webapi/environments_client.h"   // IWYU pragma: export
#include "shared-frontend/webapi/objects_client.h"        // IWYU pragma: export
#include "shared-frontend/webapi/organizations_client.h"  // IWYU pragma: export
#include "shared-frontend/webapi/query_client.h"          // IWYU pragma: export
#include "shared-frontend/webapi/rules_client.h"          // IWYU pragma: export
#include "shared-frontend/webapi/tags_client.h"           // IWYU pragma: export
#include "shared-frontend/webapi/user_client.h"           // IWYU pragma: export
