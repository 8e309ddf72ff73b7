/* A variable that an interrupt handler writes and the main line polls.
 * Reading it is a point where interrupts are taken (as between two
 * instructions), so a polling loop sees the handler's writes; on a real-mode
 * build it is a plain volatile. Reads and writes are single accesses.
 *
 * On the host (a hosted build) the seam is also told which variable is read
 * and written: a loop waiting on one variable is not woken for an interrupt
 * that only counts in another. */
#ifndef PLATFORM_INTSHARED_H
#define PLATFORM_INTSHARED_H

void intshared_poll(void);
#if __STDC_HOSTED__
/* site names the place in the program that reads: the address of the code
 * the read is inlined into, and the frame that code runs in. */
void intshared_read(const volatile void* v, unsigned long site);
void intshared_written(const volatile void* v);
#if defined(__x86_64__)
#define INTSHARED_SITE()                                     \
  __extension__({                                            \
    unsigned long pc_;                                       \
    __asm__ volatile("lea 0(%%rip), %0" : "=r"(pc_));        \
    pc_ ^ ((unsigned long)__builtin_frame_address(0) << 16); \
  })
#else
#define INTSHARED_SITE() 0ul /* the seam names its caller's place instead */
#endif
#define INTSHARED_READ(v) intshared_read(v, INTSHARED_SITE())
#define INTSHARED_WRITTEN(v) intshared_written(v)
#else
#define INTSHARED_READ(v) intshared_poll()
#define INTSHARED_WRITTEN(v) ((void)0)
#endif

template <class T>
class intshared {
 public:
  intshared() : v_() {}
  intshared(T v) : v_(v) {}
  /* Always inlined: each place that reads the variable is its own look. */
  __attribute__((always_inline)) operator T() const {
    INTSHARED_READ(&v_);
    return v_;
  }
  intshared& operator=(T v) {
    v_ = v;
    INTSHARED_WRITTEN(&v_);
    return *this;
  }
  intshared& operator++() {
    v_ = static_cast<T>(v_ + 1);
    INTSHARED_WRITTEN(&v_);
    return *this;
  }
  /* The value without a seam point, for the handler that owns it. */
  T raw() const { return v_; }

 private:
  volatile T v_;
};

#endif
