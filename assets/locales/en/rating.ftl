# Rating the current pack after playing it.

# The title of the stars menu, also its first line.
rate-pack-prompt = How would you rate this pack?
rate-star = 1 star
# { $count } is 2 to 5.
rate-stars = { $count } stars
rate-skip = Skip
rate-pack-thanks = Thank you for rating this pack!
