// The photo decoder: the header of any format the image library reads, and the decoding behind it,
// of any bytes. The free memory given is small, so that only photos of a few megapixels are decoded
// and every input is done with in moments; a decoder that takes far more than the header said it
// would is then a finding (the fuzzer's memory limit is this budget and what the process holds
// besides, FuzzTarget::memoryLimitMiB).
#include "fuzzTargets.h"

#include <opencv2/imgcodecs.hpp>

#include "types/photoDecoding.h"
#include "types/photoHeader.h"

constexpr std::size_t kPhotoBudgetMiB = 64;

TESSIK_FUZZ_TARGET_WITH_BUDGET(photo_decoding, kPhotoBudgetMiB)
{
    constexpr std::uint64_t kFree = std::uint64_t(kPhotoBudgetMiB) << 20;
    qelta::types::photoHeader header;
    qelta::types::readPhotoHeader(data, size, header);
    qelta::types::decodePhoto(data, size, cv::IMREAD_UNCHANGED, kFree);
    qelta::types::decodePhotoToFit(data, size, cv::Size(64, 64), kFree);
}
