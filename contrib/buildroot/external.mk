include $(sort $(wildcard $(BR2_EXTERNAL_QUORVEL_PATH)/package/*/*.mk))
