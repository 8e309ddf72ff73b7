/* A variable that an interrupt handler writes and the main line polls.
 * Reading it is a point where interrupts are taken (as between two
 * instructions), so a polling loop sees the handler's writes; on a real-mode
 * build it is a plain volatile. Reads and writes are single accesses. */
#ifndef PLATFORM_INTSHARED_H
#define PLATFORM_INTSHARED_H

void intshared_poll(void);

template <class T>
class intshared {
 public:
  intshared() : v_() {}
  intshared(T v) : v_(v) {}
  /* Always inlined: each place that reads the variable is its own look. */
  __attribute__((always_inline)) operator T() const {
    intshared_poll();
    return v_;
  }
  intshared& operator=(T v) {
    v_ = v;
    return *this;
  }
  intshared& operator++() {
    v_ = static_cast<T>(v_ + 1);
    return *this;
  }
  /* The value without a seam point, for the handler that owns it. */
  T raw() const { return v_; }

 private:
  volatile T v_;
};

#endif
