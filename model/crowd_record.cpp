/*
 * Reads and sets a crowd's name without locking; an unnamed record whose id is 0 yields an empty
 * text, not "0".
 */
#include "model/crowd_record.h"

#include "util/text.h"

namespace model {

std::string GetCrowdNameOrNumber(const CrowdRecord& crowd) {
    if (!crowd.m_strCrowdName.empty())
        return crowd.m_strCrowdName;
    if (crowd.m_n64CrowdID > 0)
        return util::Int64ToString(crowd.m_n64CrowdID);
    return std::string();
}

void SetCrowdName(CrowdRecord& crowd, const std::string& name) { crowd.m_strCrowdName = name; }

}  // namespace model
