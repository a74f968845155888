#pragma once

#include "registry.h"

// The library-wide tables of running hosts, scans and links, by the JVM's ids.
namespace solvane::ble {

class Host;
class Scan;
class Link;

Registry<Host>& hosts();
Registry<Scan>& scans();
Registry<Link>& links();

}  // namespace solvane::ble
