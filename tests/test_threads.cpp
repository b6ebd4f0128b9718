// SPDX-License-Identifier: MIT
// The codec keeps all its state in the caller's records: several threads
// encoding and decoding different images at once, each with records of its
// own, get byte for byte what one thread gets alone.  Built with
// -fsanitize=thread (BIFAX_TSAN) this also shows that no data is shared.

#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bifax/bifax.h"
#include "support/decode_util.h"
#include "support/encode_util.h"

namespace {

struct Job {
    uint32_t width;
    Image image;
    EncodeSettings settings;
    std::vector<size_t> cuts; // how the decoding threads split the stream
    Bytes bie;                // encoded on one thread
    Decoded decoded;          // decoded on one thread, whole
};

// Different sizes and options on every job, so that threads run through
// different paths of the coders at the same time.
std::vector<Job> make_jobs(std::mt19937 &rng)
{
    const struct {
        uint32_t width, height, stripe_height;
        int options, max_at_offset;
    } shapes[] = {
        {1, 40, 0, 0x28, -1},        {7, 130, 5, 0x08, 0},          {64, 90, 0, 0x48, -1},
        {100, 120, 16, 0x00, 12},    {203, 150, 24, 0x40, 20},      {333, 100, 128, 0x28, 127},
        {512, 60, 1, 0x68, 5},       {257, 200, 40, 0x08, 127},
    };
    std::vector<Job> jobs;
    for (const auto &s : shapes) {
        Job job;
        job.width = s.width;
        job.image = make_test_image(s.width, s.height, rng);
        job.settings.options = s.options;
        job.settings.stripe_height = s.stripe_height;
        job.settings.max_at_offset = s.max_at_offset;
        job.bie = encode_image(job.width, job.image, job.settings);
        job.decoded = decode_whole(job.bie);
        job.cuts = random_cuts(job.bie.size(), rng);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

TEST(Threads, ConcurrentEncodersAndDecodersMatchASingleThread)
{
    std::mt19937 rng(0x7EAD);
    const std::vector<Job> jobs = make_jobs(rng);
    for (const Job &job : jobs) {
        ASSERT_EQ(job.decoded.result, BIFAX_OK);
        ASSERT_EQ(job.decoded.rows.size(), job.image.size());
    }

    // Every thread does every job a few times, starting at a different one,
    // so that at any time the threads are at different images.
    const size_t thread_count = 4, rounds = 3, runs = rounds * jobs.size();
    std::vector<std::vector<Bytes>> encoded(thread_count, std::vector<Bytes>(runs));
    std::vector<std::vector<Decoded>> decoded(thread_count, std::vector<Decoded>(runs));
    const auto job_of_run = [&](size_t t, size_t run) {
        return (t * jobs.size() / thread_count + run) % jobs.size();
    };
    std::atomic<size_t> ready{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < thread_count; t++)
        threads.emplace_back([&, t] {
            ready++;
            while (ready < thread_count)
                std::this_thread::yield();
            for (size_t run = 0; run < runs; run++) {
                const Job &job = jobs[job_of_run(t, run)];
                encoded[t][run] = encode_image(job.width, job.image, job.settings);
                decoded[t][run] = decode_split(job.bie, job.cuts);
            }
        });
    for (std::thread &thread : threads)
        thread.join();

    for (size_t t = 0; t < thread_count; t++)
        for (size_t run = 0; run < runs; run++) {
            const size_t j = job_of_run(t, run);
            SCOPED_TRACE("thread " + std::to_string(t) + ", job " + std::to_string(j));
            EXPECT_EQ(encoded[t][run], jobs[j].bie);
            expect_same_outcome(jobs[j].decoded, decoded[t][run]);
        }
}

} // namespace
