// A read-only stream buffer over bytes held elsewhere, with seeking inside them, so that readers
// written for streams can parse a buffer in place. The bytes must outlive the buffer.
#pragma once

#include <cstddef>
#include <streambuf>

namespace qelta::types {

class memoryInputBuffer : public std::streambuf {
public:
    memoryInputBuffer(const char* bytes, std::size_t count)
    {
        // the get area is never written through: the bytes stay as they are
        char* p = const_cast<char*>(bytes);
        setg(p, p, p + count);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        const off_type size = egptr() - eback();
        const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : size;
        const off_type target = base + off;
        if (target < 0 || target > size)
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

} // namespace qelta::types
